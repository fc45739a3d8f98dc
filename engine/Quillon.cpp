// The strategy engine module `Quillon`.
//
// Its Python equivalent, as the host sees it:
//
//     import Rotora, Live_Graph, time
//     from datetime import datetime
//     import Percentages, os, json
//     def read_data_from_file(file_path, /): ...
//     def process_data(data, /): ...
//     def get_roulette_numbers(option, first, second): ...
//     def Quillon_Strategy(casino, table, currency, base_unit, initial_balance,
//                          goal, max_loss, number, to_addr, version, liveStats): ...
//     def Quillon_Simulator(base_unit, initial_balance, goal, max_loss): ...
//     def Quillon_Percentage(base_unit, initial_balance, goal, max_loss,
//                            username, already_checked): ...
//     def Quillon_Optimal_Base_Unit(casino, table, currency, initial_balance,
//                                   goal, max_loss, username): ...
//
// Multi-phase initialisation: the exec step binds the modules in that order and
// only then adds the functions, so nothing is published when a host module is
// missing, and a later import runs the whole set-up again.
#include "functions.hpp"
#include "state.hpp"

#include <new>

namespace quillon {
namespace {

using qpy::as_cfunction;
using qpy::bind_import;
using qpy::Ref;

// A published function and the state field that remembers its object.
struct Published {
    PyMethodDef def;
    Ref EngineObjects::*own;
};

Published kFunctions[] = {
    {{"read_data_from_file", as_cfunction(read_data_from_file), METH_O,
         PyDoc_STR("read_data_from_file($module, file_path, /)\n--\n\n"
                   "Return the JSON value of the settings file at file_path, or None when the\n"
                   "file is empty.")},
     &EngineObjects::own_read_data},
    {{"process_data", as_cfunction(process_data), METH_O,
         PyDoc_STR("process_data($module, data, /)\n--\n\n"
                   "Return the eight raw strategy settings of a parsed settings object.")},
     &EngineObjects::own_process_data},
    {{"get_roulette_numbers", as_cfunction(get_roulette_numbers), METH_FASTCALL | METH_KEYWORDS,
         PyDoc_STR("get_roulette_numbers($module, /, option, first, second)\n--\n\n"
                   "Return the pocket numbers of the two dozens or columns named by option.")},
     &EngineObjects::own_roulette_numbers},
    {{"Quillon_Strategy", as_cfunction(quillon_strategy), METH_FASTCALL | METH_KEYWORDS,
         PyDoc_STR("Quillon_Strategy($module, /, casino, table, currency, base_unit,\n"
                   "                 initial_balance, goal, max_loss, number, to_addr, version,\n"
                   "                 liveStats)\n--\n\n"
                   "Play the strategy live at the host's table until the goal, the loss limit\n"
                   "or the table maximum is reached.")},
     nullptr},
    {{"Quillon_Simulator", as_cfunction(quillon_simulator), METH_FASTCALL | METH_KEYWORDS,
         PyDoc_STR("Quillon_Simulator($module, /, base_unit, initial_balance, goal, max_loss)\n--\n\n"
                   "Play one simulated run on the host's spin source; return 'yes' when it\n"
                   "reached the goal, else 'no'.")},
     &EngineObjects::own_simulator},
    {{"Quillon_Percentage", as_cfunction(quillon_percentage), METH_FASTCALL | METH_KEYWORDS,
         PyDoc_STR("Quillon_Percentage($module, /, base_unit, initial_balance, goal, max_loss,\n"
                   "                   username, already_checked)\n--\n\n"
                   "Return the percentage of 10000 simulated runs that reached the goal.")},
     &EngineObjects::own_percentage},
    {{"Quillon_Optimal_Base_Unit", as_cfunction(quillon_optimal_base_unit),
         METH_FASTCALL | METH_KEYWORDS,
         PyDoc_STR("Quillon_Optimal_Base_Unit($module, /, casino, table, currency,\n"
                   "                          initial_balance, goal, max_loss, username)\n--\n\n"
                   "Return (base unit, percentage) for the host's candidate base unit with the\n"
                   "best success estimate.")},
     nullptr},
};

// Dict index -> range(start, stop, step) for the three entries.
Ref target_table(PyObject *range, const long (&bounds)[3][3])
{
    Ref table = Ref::require(PyDict_New());
    for (long index = 1; index <= 3; ++index) {
        const long *s = bounds[index - 1];
        Ref key = qpy::integer(index);
        Ref start = qpy::integer(s[0]), stop = qpy::integer(s[1]), step = qpy::integer(s[2]);
        Ref numbers = qpy::call(range, start.get(), stop.get(), step.get());
        qpy::require(PyDict_SetItem(table.get(), key.get(), numbers.get()));
    }
    return table;
}

int exec_module(PyObject *module)
{
    EngineState &st = *new (PyModule_GetState(module)) EngineState();
    return qpy::guard_status([&] {
        st.dict = PyModule_GetDict(module);
        st.builtins = Ref::borrow(PyEval_GetBuiltins());
        // Held: building the tables calls `range`, which may be any object.
        Ref range = qpy::find_name(nullptr, st.builtins.get(), "range");
        st.builtin_round = qpy::find_name(nullptr, st.builtins.get(), "round");

        // Constants.
        st.dozens = target_table(range.get(), {{1, 13, 1}, {13, 25, 1}, {25, 37, 1}});
        st.columns = target_table(range.get(), {{1, 37, 3}, {2, 37, 3}, {3, 37, 3}});
        st.build();

        // Namespace bindings, in the host's order.
        bind_import(module, "Rotora");
        bind_import(module, "Live_Graph");
        bind_import(module, "time");
        {
            Ref datetime_module = Ref::require(PyImport_ImportModule("datetime"));
            Ref datetime_class = qpy::getattr(datetime_module.get(), qpy::interned("datetime").get());
            qpy::require(PyModule_AddObjectRef(module, "datetime", datetime_class.get()));
        }
        bind_import(module, "Percentages");
        bind_import(module, "os");
        bind_import(module, "json");

        // The published functions, in their order; the engine calls its own
        // natively while the namespace still binds them.
        for (Published &f : kFunctions) {
            Ref fn = qpy::bind_function(module, f.def);
            if (f.own != nullptr) {
                st.*f.own = fn;
            }
        }

        qpy::watch_namespace(st.dict);
        qpy::watch_namespace(st.builtins.get());
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "Quillon",                                      // m_name
    PyDoc_STR("The Quillon betting strategy."),     // m_doc
    static_cast<Py_ssize_t>(sizeof(EngineState)),  // m_size
    nullptr,                                        // m_methods: added by the exec step
    kSlots,                                         // m_slots
    qpy::traverse_state<EngineState>,               // m_traverse
    qpy::clear_state<EngineState>,                  // m_clear
    qpy::free_state<EngineState>,                   // m_free
};

}  // namespace
}  // namespace quillon

PyMODINIT_FUNC PyInit_Quillon(void) { return PyModuleDef_Init(&quillon::kModule); }
