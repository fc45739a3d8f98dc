// The engine module's state: the namespace names its functions look up at
// every use, the interned attribute names they call, and the constants built
// once by the exec step. One struct, reached through one accessor; every
// field is visited and cleared.
#pragma once

#include "call.hpp"
#include "module_state.hpp"
#include "live_names.hpp"
#include "namespace.hpp"
#include "pyref.hpp"
#include "settings_names.hpp"

namespace quillon {

// Source name shown in the traceback entry of an error leaving a function.
inline constexpr const char *kSourceName = "Quillon";

struct EngineState {
    PyObject *dict = nullptr;  // borrowed: the module's own namespace
    qpy::Ref builtins;

    // Names of the module namespace (falling back to the builtins).
    qpy::NameSlot Rotora, Live_Graph, time, datetime, Percentages, os, json;
    qpy::NameSlot open, range, ValueError, round, max, print;
    qpy::NameSlot read_data_from_file, process_data, get_roulette_numbers, Quillon_Simulator,
        Quillon_Percentage;

    // Percentages.spin_wheel, remembered while Percentages is a plain module.
    qpy::AttributeSlot spin_wheel;
    // Spins since the last interrupt check.
    unsigned spins_unchecked = 0;

    // The runtime's own round and our own function objects, to recognise
    // when a name still means what the native fast paths assume.
    qpy::Ref builtin_round;
    qpy::Ref own_simulator, own_percentage, own_read_data, own_process_data,
        own_roulette_numbers;

    // Bet-target tables: dict index -> range of pockets.
    qpy::Ref dozens, columns;
    qpy::Ref invalid_option_message;

    // Interned attribute names and texts used by the functions.
    qpy::Ref s_spin_wheel, s_get_base_units, s_path, s_getsize, s_load, s_close, s_get,
        s_yes, s_no, s_r, s_w, s_index;

    // Keys of the settings form and the option texts.
    SettingsNames settings;

    // Names of the live run, kept in their own unit.
    LiveNames live;

    template <class F>
    void for_each_slot(F &&f)
    {
        for (qpy::NameSlot *slot :
             {&Rotora, &Live_Graph, &time, &datetime, &Percentages, &os, &json, &open, &range,
              &ValueError, &round, &max, &print, &read_data_from_file, &process_data,
              &get_roulette_numbers, &Quillon_Simulator, &Quillon_Percentage}) {
            f(*slot);
        }
    }

    template <class F>
    void for_each_ref(F &&f)
    {
        for (qpy::Ref *ref : {&builtins, &builtin_round, &own_simulator, &own_percentage,
                              &own_read_data, &own_process_data, &own_roulette_numbers, &dozens,
                              &columns, &invalid_option_message, &s_spin_wheel,
                              &s_get_base_units, &s_path, &s_getsize, &s_load, &s_close, &s_get,
                              &s_yes, &s_no, &s_r, &s_w, &s_index}) {
            f(*ref);
        }
        settings.for_each_ref(f);
        live.for_each_ref(f);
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
    bool binds(qpy::NameSlot &slot, PyObject *object) const
    {
        return slot.is(object, dict, builtins.get());
    }
};

inline EngineState &state_of(PyObject *module)
{
    return *static_cast<EngineState *>(PyModule_GetState(module));
}

}  // namespace quillon
