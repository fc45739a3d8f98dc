// The engine module's state: the namespace names its functions look up at
// every use, the interned attribute names they call, and the constants built
// once by the exec step. One struct, reached through one accessor; every
// field is visited and cleared.
#pragma once

#include "common/call.hpp"
#include "common/field_table.hpp"
#include "common/module_state.hpp"
#include "common/namespace.hpp"
#include "common/pyref.hpp"
#include "engine/live_names.hpp"
#include "engine/settings_names.hpp"

namespace quillon {

// Source name shown in the traceback entry of an error leaving a function.
inline constexpr const char *kSourceName = "Quillon";

// Names of the module namespace (falling back to the builtins), looked up
// at every use.
struct NamespaceNames {
    qpy::NameSlot Rotora, Live_Graph, time, datetime, Percentages, os, json;
    qpy::NameSlot open, range, ValueError, round, max, print;
    qpy::NameSlot read_data_from_file, process_data, get_roulette_numbers, Quillon_Simulator,
        Quillon_Percentage;
};

inline constexpr qpy::SlotField<NamespaceNames> kNamespaceNames[] = {
    {&NamespaceNames::Rotora, "Rotora"},
    {&NamespaceNames::Live_Graph, "Live_Graph"},
    {&NamespaceNames::time, "time"},
    {&NamespaceNames::datetime, "datetime"},
    {&NamespaceNames::Percentages, "Percentages"},
    {&NamespaceNames::os, "os"},
    {&NamespaceNames::json, "json"},
    {&NamespaceNames::open, "open"},
    {&NamespaceNames::range, "range"},
    {&NamespaceNames::ValueError, "ValueError"},
    {&NamespaceNames::round, "round"},
    {&NamespaceNames::max, "max"},
    {&NamespaceNames::print, "print"},
    {&NamespaceNames::read_data_from_file, "read_data_from_file"},
    {&NamespaceNames::process_data, "process_data"},
    {&NamespaceNames::get_roulette_numbers, "get_roulette_numbers"},
    {&NamespaceNames::Quillon_Simulator, "Quillon_Simulator"},
    {&NamespaceNames::Quillon_Percentage, "Quillon_Percentage"},
};
static_assert(qpy::covers<NamespaceNames, qpy::NameSlot>(kNamespaceNames), "one entry per slot");

// Objects the exec step makes or finds, and the texts the functions use.
struct EngineObjects {
    qpy::Ref builtins;
    // The runtime's own round and our own function objects, to recognise
    // when a name still means what the native fast paths assume.
    qpy::Ref builtin_round;
    qpy::Ref own_read_data, own_process_data, own_roulette_numbers, own_simulator, own_percentage;
    // Bet-target tables: dict index -> range of pockets.
    qpy::Ref dozens, columns;

    qpy::Ref invalid_option_message;
    qpy::Ref s_spin_wheel, s_get_base_units, s_path, s_getsize, s_load, s_close, s_get, s_yes, s_no,
        s_r, s_w, s_index;
};

inline constexpr qpy::Field<EngineObjects> kEngineObjects[] = {
    qpy::Field<EngineObjects>{&EngineObjects::builtins},
    qpy::Field<EngineObjects>{&EngineObjects::builtin_round},
    qpy::Field<EngineObjects>{&EngineObjects::own_read_data},
    qpy::Field<EngineObjects>{&EngineObjects::own_process_data},
    qpy::Field<EngineObjects>{&EngineObjects::own_roulette_numbers},
    qpy::Field<EngineObjects>{&EngineObjects::own_simulator},
    qpy::Field<EngineObjects>{&EngineObjects::own_percentage},
    qpy::Field<EngineObjects>{&EngineObjects::dozens},
    qpy::Field<EngineObjects>{&EngineObjects::columns},
    {&EngineObjects::invalid_option_message, "Invalid option. Use 'Dozen' or 'Column'."},
    {&EngineObjects::s_spin_wheel, "spin_wheel"},
    {&EngineObjects::s_get_base_units, "get_base_units"},
    {&EngineObjects::s_path, "path"},
    {&EngineObjects::s_getsize, "getsize"},
    {&EngineObjects::s_load, "load"},
    {&EngineObjects::s_close, "close"},
    {&EngineObjects::s_get, "get"},
    {&EngineObjects::s_yes, "yes"},
    {&EngineObjects::s_no, "no"},
    {&EngineObjects::s_r, "r"},
    {&EngineObjects::s_w, "w"},
    {&EngineObjects::s_index, "index"},
};
static_assert(qpy::covers<EngineObjects, qpy::Ref>(kEngineObjects), "one entry per field");

struct EngineState : NamespaceNames, EngineObjects {
    PyObject *dict = nullptr;  // borrowed: the module's own namespace

    // Percentages.spin_wheel, remembered while Percentages is a plain module.
    qpy::AttributeSlot spin_wheel;

    // Keys of the settings form and the option texts.
    SettingsNames settings;

    // Names of the live run, kept in their own unit.
    LiveNames live;

    // Builds every table-made object and readies the namespace slots.
    void build()
    {
        qpy::build_fields(static_cast<EngineObjects &>(*this), kEngineObjects);
        quillon::build(settings);
        qpy::build_fields(live, kLiveNames);
        qpy::init_slots(static_cast<NamespaceNames &>(*this), kNamespaceNames);
    }

    template <class F>
    void for_each_ref(F &&f)
    {
        qpy::for_each_field(static_cast<EngineObjects &>(*this), kEngineObjects, f);
        quillon::for_each_ref(settings, f);
        qpy::for_each_field(live, kLiveNames, f);
    }

    template <class F>
    void for_each_slot(F &&f)
    {
        qpy::for_each_field(static_cast<NamespaceNames &>(*this), kNamespaceNames, f);
    }

    int traverse(visitproc visit, void *arg)
    {
        int rc = 0;
        for_each_slot([&](const qpy::NameSlot &slot) {
            if (rc == 0) {
                rc = slot.traverse(visit, arg);
            }
        });
        if (rc == 0) {
            rc = spin_wheel.traverse(visit, arg);
        }
        return rc != 0 ? rc : qpy::visit_refs(*this, visit, arg);
    }

    void clear() noexcept
    {
        if (dict != nullptr) {
            qpy::unwatch_namespace(dict);
            dict = nullptr;
        }
        for_each_slot([](qpy::NameSlot &slot) { slot.clear(); });
        spin_wheel.clear();
        qpy::clear_refs(*this);
    }

    // The object a namespace name is bound to now, held by the caller.
    qpy::Ref lookup(qpy::NameSlot &slot) const { return slot.get(dict, builtins.get()); }
    // Whether a namespace name is bound to `object` now.
    bool binds(qpy::NameSlot &slot, const PyObject *object) const
    {
        return slot.is(object, dict, builtins.get());
    }
};

inline EngineState &state_of(PyObject *module)
{
    return *static_cast<EngineState *>(PyModule_GetState(module));
}

}  // namespace quillon
