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
#include "engine/engine_state.hpp"
#include "engine/functions.hpp"

#include <new>

namespace quillon {
namespace {

using qpy::as_cfunction;
using qpy::bind_import;
using qpy::Ref;

// A published function and the state field that remembers its object.
struct Published {
    // In CPython a function object points to the PyMethodDef it was made from, so these entries
    // need static storage; a table local to exec_module would leave the published functions with
    // dangling definitions.
    PyMethodDef def;
    // A pointer to member rather than a Ref, because the table is static while the objects belong
    // to one module's state; exec_module applies it to its own EngineState. Null means that the
    // object is published but not remembered.
    Ref EngineObjects::*own;
};

// METH_O hands over the single argument directly and takes no keywords, which is what the "/" in
// those signatures says; the other entries receive an argument array, a count and the keyword
// names. CPython turns the docstring text before "--" into the function's text signature and drops
// $module from it. The parameter names there must stay in step with the ones each function parses,
// as in the qpy::signature call of quillon_percentage, or help() would advertise keywords that the
// call rejects.
Published kFunctions[] = {
    {{"read_data_from_file", as_cfunction(read_data_from_file), METH_O,
      PyDoc_STR("read_data_from_file($module, file_path, /)\n--\n\n"
                "Return the JSON value of the settings file at file_path, or None when the\n"
                "file is empty.\n\n"
                "file_path: the host's settings file, normally\n"
                "%APPDATA%\\Ludora_Roulette\\form_data.txt, where the host saves its form.")},
     &EngineObjects::own_read_data},
    {{"process_data", as_cfunction(process_data), METH_O,
      PyDoc_STR("process_data($module, data, /)\n--\n\n"
                "Return the eight raw strategy settings of a parsed settings object.\n\n"
                "data: the saved form as read_data_from_file returns it, a mapping of the\n"
                "form's control names to their texts. The result is the tuple (option_before,\n"
                "first_before, second_before, change_after_losses, option_after, first_after,\n"
                "second_after, mode), each as saved (None where the form left a control out).")},
     &EngineObjects::own_process_data},
    {{"get_roulette_numbers", as_cfunction(get_roulette_numbers), METH_FASTCALL | METH_KEYWORDS,
      PyDoc_STR("get_roulette_numbers($module, /, option, first, second)\n--\n\n"
                "Return the pocket numbers of the two dozens or columns named by option.\n\n"
                "option: one of 'Tarv Dozens Before', 'Tarv Columns Before', 'Tarv Dozens\n"
                "After', 'Tarv Columns After'; first, second: the indexes 1 to 3 of the two\n"
                "dozens or columns. Any other option raises ValueError(\"Invalid option. Use\n"
                "'Dozen' or 'Column'.\").")},
     &EngineObjects::own_roulette_numbers},
    {{"Quillon_Strategy", as_cfunction(quillon_strategy), METH_FASTCALL | METH_KEYWORDS,
      PyDoc_STR("Quillon_Strategy($module, /, casino, table, currency, base_unit,\n"
                "                 initial_balance, goal, max_loss, number, to_addr, version,\n"
                "                 liveStats)\n--\n\n"
                "Play the strategy live at the host's table until the goal, the loss limit\n"
                "or the table maximum is reached; return None.\n\n"
                "casino, table: passed first to every table operation of Rotora; casino\n"
                "'Stake_us' lengthens the pause after a doubling click. currency: passed to\n"
                "the stake planning, the chip clicks and the e-mail report. base_unit: the\n"
                "stake unit, one unit on each of the two targets at the start. initial_balance,\n"
                "goal, max_loss: the starting balance, the profit that wins the run and the\n"
                "loss limit (a bet is made only if losing it keeps the balance at or above\n"
                "initial_balance - max_loss); int or float, used as they are.\n"
                "number: 0 to take the settings from the settings file, which the run reads\n"
                "(waiting while it is empty) and then empties so that the next run needs a\n"
                "new save; or a settings record (a sequence of eight settings) to use instead\n"
                "of the file. to_addr: recipient of the end-of-run e-mail report.\n"
                "version: the host's own value, passed unchanged to its stake planning and\n"
                "clicking operations. liveStats: true to open the Live_Graph window and feed\n"
                "it a point per bet; false for no graph at all.\n\n"
                "A base_unit whose stake rounds to 0 is refused with ValueError before\n"
                "anything is touched. At its end the run hands the host two balance records\n"
                "(spins, balances), a summary row and the e-mail report; a run ended earlier\n"
                "by an error (KeyboardInterrupt included) hands over none of them.")},
     nullptr},
    {{"Quillon_Simulator", as_cfunction(quillon_simulator), METH_FASTCALL | METH_KEYWORDS,
      PyDoc_STR("Quillon_Simulator($module, /, base_unit, initial_balance, goal, max_loss)\n--\n\n"
                "Play one simulated run on the host's spin source; return 'yes' when it\n"
                "reached the goal, else 'no'.\n\n"
                "base_unit, initial_balance, goal, max_loss: as for Quillon_Strategy, the\n"
                "stake unit, the starting balance, the profit that wins and the loss limit.\n"
                "Each spin is one call of Percentages.spin_wheel().")},
     &EngineObjects::own_simulator},
    {{"Quillon_Percentage", as_cfunction(quillon_percentage), METH_FASTCALL | METH_KEYWORDS,
      PyDoc_STR("Quillon_Percentage($module, /, base_unit, initial_balance, goal, max_loss,\n"
                "                   username, already_checked)\n--\n\n"
                "Return the percentage of 10000 simulated runs that reached the goal.\n\n"
                "base_unit, initial_balance, goal, max_loss: passed to Quillon_Simulator,\n"
                "which is called by its name in this module for every run. username:\n"
                "accepted for the host's calling convention and not used. already_checked:\n"
                "false prints 'Please wait while calculating the probability ...' before\n"
                "the runs; true prints nothing. The result moves in steps of 0.01.")},
     &EngineObjects::own_percentage},
    {{"Quillon_Optimal_Base_Unit", as_cfunction(quillon_optimal_base_unit),
      METH_FASTCALL | METH_KEYWORDS,
      PyDoc_STR("Quillon_Optimal_Base_Unit($module, /, casino, table, currency,\n"
                "                          initial_balance, goal, max_loss, username)\n--\n\n"
                "Return (base unit, percentage) for the host's candidate base unit with the\n"
                "best success estimate.\n\n"
                "casino, table, currency: passed to Rotora.get_base_units, which answers the\n"
                "candidates. initial_balance, goal, max_loss: the money settings of every\n"
                "estimate; a candidate above any of them is not estimated and counts 0.0.\n"
                "username: passed on to Quillon_Percentage, which does not use it. Prints\n"
                "'Please wait while calculating the optimal base unit ...' first; among equal\n"
                "best estimates the first candidate wins.")},
     nullptr},
};

// Dict index -> range(start, stop, step) for the three entries.
Ref target_table(PyObject *range, const long (&bounds)[3][3])
{
    Ref table = Ref::require(PyDict_New());
    for (long index = 1; index <= 3; ++index) {
        // Keys count from 1 and rows from 0: index 2 reads bounds[1], which for the dozens is {13,
        // 25, 1} and gives the numbers 13 to 24.
        const long *s = bounds[index - 1];
        Ref key = qpy::integer(index);
        // The stop is exclusive, as in Python's range, so the last dozen needs 37 to include 36.
        // No row starts below 1, so 0 belongs to no target.
        Ref start = qpy::integer(s[0]), stop = qpy::integer(s[1]), step = qpy::integer(s[2]);
        Ref numbers = qpy::call(range, start.get(), stop.get(), step.get());
        // PyDict_SetItem takes its own references to key and value, so the local Refs can drop
        // theirs at the end of each turn.
        qpy::require(PyDict_SetItem(table.get(), key.get(), numbers.get()));
    }
    return table;
}

// Order matters here: the state is constructed first, then the constants and lookup slots are made
// ready, then the imports and functions fill the namespace, and the watches come last. The runtime
// has already created the module and allocated its state when it calls this.
int exec_module(PyObject *module)
{
    // The runtime supplies raw memory of m_size bytes, so the object's lifetime has to begin here.
    // It comes before any step that can fail, because the traverse, clear and free hooks may run
    // on this state even when the import is abandoned halfway.
    EngineState &st = *new (PyModule_GetState(module)) EngineState();
    // The caller is C code, which no C++ exception may cross; the guard turns a failure thrown
    // inside the lambda into the status the slot returns.
    return qpy::guard_status([&] {
        st.dict = PyModule_GetDict(module);
        // PyEval_GetBuiltins returns a borrowed reference, while the state needs one of its own:
        // every later lookup() falls back to this dict.
        st.builtins = Ref::borrow(PyEval_GetBuiltins());
        // Held: building the tables calls `range`, which may be any object.
        Ref range = qpy::find_name(nullptr, st.builtins.get(), "range");
        st.builtin_round = qpy::find_name(nullptr, st.builtins.get(), "round");

        // Constants.
        st.dozens = target_table(range.get(), {{1, 13, 1}, {13, 25, 1}, {25, 37, 1}});
        // A column takes every third number: range(1, 37, 3) is 1, 4, ... 34. One stop serves all
        // three rows, since they end at 34, 35 and 36, giving twelve numbers each.
        st.columns = target_table(range.get(), {{1, 37, 3}, {2, 37, 3}, {3, 37, 3}});
        st.build();

        // Namespace bindings, in the host's order.
        bind_import(module, "Rotora");
        // Imported unconditionally, so the module cannot be loaded without it even by a caller
        // that only simulates.
        bind_import(module, "Live_Graph");
        bind_import(module, "time");
        {
            // Equivalent to `from datetime import datetime`: the name must be bound to the class,
            // not to the module of the same name.
            Ref datetime_module = Ref::require(PyImport_ImportModule("datetime"));
            Ref datetime_class =
                qpy::getattr(datetime_module.get(), qpy::interned("datetime").get());
            // Unlike PyModule_AddObject, this call does not steal the reference, so datetime_class
            // still releases its own.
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
                // Keeping a reference also makes the identity tests in run_succeeds and
                // quiet_estimate reliable. If a caller rebinds Quillon_Simulator, our object stays
                // alive, so the replacement cannot reuse its address and be mistaken for it;
                // run_succeeds then calls the replacement and compares its answer with "yes".
                st.*f.own = fn;
            }
        }

        // Placed after the last binding, so that the set-up's own writes to the namespace are not
        // seen as changes. clear() ends this watch before it forgets the dict.
        qpy::watch_namespace(st.dict);
        // The builtins matter as well, because a name such as print or max that the module does
        // not bind resolves there, and replacing it there changes what lookup() must return.
        qpy::watch_namespace(st.builtins.get());
    });
}

// The slot value is a void pointer, hence the cast of the function, and the zero entry ends the
// array.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

// A positive m_size gives each module object its own EngineState. The traverse and clear hooks are
// needed because the state holds function objects that refer back to the module owning that state,
// a cycle that reference counting alone would never free.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "Quillon",  // m_name
    PyDoc_STR("The Quillon betting strategy for the Rotora host.\n\n"
              "Quillon_Strategy plays it live at the host's table; Quillon_Simulator,\n"
              "Quillon_Percentage and Quillon_Optimal_Base_Unit simulate it on the host's\n"
              "spin source. The module imports the host modules Rotora, Live_Graph and\n"
              "Percentages when loaded, so they must be on the import path."),  // m_doc
    static_cast<Py_ssize_t>(sizeof(EngineState)),                               // m_size
    nullptr,                           // m_methods: added by the exec step
    kSlots,                            // m_slots
    qpy::traverse_state<EngineState>,  // m_traverse
    qpy::clear_state<EngineState>,     // m_clear
    qpy::free_state<EngineState>,      // m_free
};

}  // namespace
}  // namespace quillon

// Returns the definition, not a finished module: the import system then creates the module and
// runs kSlots, so set-up errors surface from exec_module. The import system finds this symbol by
// name, so the part after PyInit_ must match the module's name.
PyMODINIT_FUNC PyInit_Quillon(void) { return PyModuleDef_Init(&quillon::kModule); }
