// The module `quillon_odds`: the exact odds of a simulated run on a fair
// wheel, computed by the level sweep of odds/core/level_sweep.hpp on all
// cores, or by the state-by-state reference search of odds/core/exact_odds.hpp.
//
// Its Python equivalent:
//
//     class OddsError(RuntimeError): ...
//     Odds = namedtuple("Odds", "goal loss_limit spins final_balance loss states")
//     def exact_odds(base_unit, initial_balance, goal, max_loss, wheel, *,
//                    progress=None, max_states=40_000_000_000, threads=None,
//                    reference=False): ...
//
// and the live run's odds and the length of a run, in live_odds.cpp.
//
// Amounts must be exact ints or floats: those are the amounts the simulator
// runs natively, and the figures are exact for that arithmetic only. The
// computation runs on threads of its own with the GIL released; the calling
// thread takes the GIL back about every 50 ms to answer signals and, every
// quarter of a second, to call `progress`.
#include "common/args.hpp"
#include "common/call.hpp"
#include "common/module_state.hpp"
#include "common/pyref.hpp"
#include "odds/best_possible.hpp"
#include "odds/binding.hpp"
#include "odds/core/level_sweep.hpp"
#include "odds/live_odds.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::odds {
namespace {

using qpy::Ref;

Ref build_odds(OddsState &st, const Figures &f, double initial_balance)
{
    Ref odds =
        Ref::require(PyStructSequence_New(reinterpret_cast<PyTypeObject *>(st.odds_type.get())));
    const double values[] = {f.goal, f.stop, f.spins, f.final_balance,
                             initial_balance - f.final_balance};
    Py_ssize_t i = 0;
    for (double v : values) {
        // PyStructSequence_SET_ITEM steals the new reference.
        PyStructSequence_SET_ITEM(odds.get(), i++, qpy::real(v).release());
    }
    PyStructSequence_SET_ITEM(odds.get(), i, Ref::require(PyLong_FromSize_t(f.states)).release());
    return odds;
}

// The keyword-only arguments, as given or their defaults.
struct Options {
    Ref progress;  // a callable, or null
    std::uint64_t max_states{};
    unsigned threads{};  // 0: every core
    bool reference{};
};

Figures compute(const RunSettings<NativeArith> &set, double p, const Options &opt)
{
    Control ctl;
    ctl.max_states = opt.max_states;
    const unsigned threads = thread_count(opt.threads);
    Figures f;
    run_released(
        opt.progress,
        [&](auto &watch) {
            f = opt.reference ? reference_odds(set, p, ctl, watch)
                              : exact_odds(set, p, ctl, threads, watch);
        },
        [&] { return ctl.fraction(); });
    return f;
}

PyObject *exact_odds_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames)
{
    return qpy::guard(kSourceName, "quillon_odds.exact_odds", [&] {
        static const auto sig = qpy::signature("exact_odds", "base_unit", "initial_balance", "goal",
                                               "max_loss", "wheel");
        using qpy::keyword;
        static const qpy::Keyword<Options> options[] = {
            keyword("progress", &Options::progress, callable_or_none, Ref()),
            keyword("max_states", &Options::max_states, positive_int, kDefaultMaxStates),
            keyword("threads", &Options::threads, threads_or_none, 0u),
            keyword("reference", &Options::reference, read_bool, false),
        };
        Options opt;
        std::vector<PyObject *> rest;
        const Ref names =
            qpy::take_keywords("exact_odds", options, opt, args, nargs, kwnames, rest);
        const auto a = qpy::parse_args(sig, rest.data(), nargs, names.get());
        const RunSettings<NativeArith> set{to_amount(a[0], "exact_odds", "base_unit"),
                                           to_amount(a[1], "exact_odds", "initial_balance"),
                                           to_amount(a[2], "exact_odds", "goal"),
                                           to_amount(a[3], "exact_odds", "max_loss")};
        const double p = win_chance(a[4]);
        Figures f;
        translating(module, [&] { f = compute(set, p, opt); });
        return build_odds(state_of(module), f, set.initial_balance.as_double());
    });
}

PyMethodDef kFunctions[] = {
    {"exact_odds", qpy::as_cfunction(exact_odds_fn), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("exact_odds($module, /, base_unit, initial_balance, goal, max_loss, wheel, *,\n"
               "           progress=None, max_states=40000000000, threads=None, reference=False)\n"
               "--\n\n"
               "Return the exact Odds of one simulated run on a fair 'single' or 'double'\n"
               "wheel: the chance of reaching the goal, the chance of stopping at the loss\n"
               "limit, the expected spins, final balance and loss, and the number of\n"
               "states evaluated (those a run reaches with a chance a double holds).\n\n"
               "progress: called now and then (at most four times a second, and once at\n"
               "the end) with the fraction of the work done, from 0 to 1.\n"
               "max_states: OddsError once more states than this would be needed (the\n"
               "default about ten seconds on 15 cores); refused before the work where\n"
               "the states projected from the top level pass it.\n"
               "threads: computing threads (default: every core).\n"
               "reference: use the slower state-by-state search, one thread.")},
    {"live_odds", qpy::as_cfunction(live_odds_fn), METH_FASTCALL | METH_KEYWORDS, kLiveOddsDoc},
    {"live_odds_grid", qpy::as_cfunction(live_odds_grid_fn), METH_FASTCALL | METH_KEYWORDS,
     kLiveOddsGridDoc},
    {"run_length", qpy::as_cfunction(run_length_fn), METH_FASTCALL | METH_KEYWORDS, kRunLengthDoc},
    {"best_possible", qpy::as_cfunction(best_possible_fn), METH_FASTCALL | METH_KEYWORDS,
     kBestPossibleDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyStructSequence_Field kOddsFields[] = {
    {"goal", "chance of reaching the goal"},
    {"loss_limit", "chance of stopping at the loss limit"},
    {"spins", "expected number of spins of a run"},
    {"final_balance", "expected balance at the end of a run"},
    {"loss", "expected loss per run: initial balance less the expected final balance"},
    {"states", "number of distinct run states evaluated (those reached with a chance above "
               "zero; doubles of a stake that lead to the same ends counted once)"},
    {nullptr, nullptr},
};

PyStructSequence_Desc kOddsDesc = {
    "quillon_odds.Odds",
    PyDoc_STR("The exact figures of one simulated run."),
    kOddsFields,
    6,
};

int exec_module(PyObject *module)
{
    OddsState &st = *new (PyModule_GetState(module)) OddsState();
    return qpy::guard_status([&] {
        st.odds_type =
            Ref::require(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&kOddsDesc)));
        qpy::require(PyModule_AddObjectRef(module, "Odds", st.odds_type.get()));
        st.error = Ref::require(PyErr_NewExceptionWithDoc(
            "quillon_odds.OddsError", "The run's states do not form the graph the exact odds need.",
            PyExc_RuntimeError, nullptr));
        qpy::require(PyModule_AddObjectRef(module, "OddsError", st.error.get()));
        add_live_types(module, st);
        add_best_type(module, st);
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "quillon_odds",                                           // m_name
    PyDoc_STR("The exact odds of a simulated Quillon run."),  // m_doc
    static_cast<Py_ssize_t>(sizeof(OddsState)),               // m_size
    kFunctions,                                               // m_methods
    kSlots,                                                   // m_slots
    qpy::traverse_state<OddsState>,                           // m_traverse
    qpy::clear_state<OddsState>,                              // m_clear
    qpy::free_state<OddsState>,                               // m_free
};

}  // namespace
}  // namespace quillon::odds

PyMODINIT_FUNC PyInit_quillon_odds(void) { return PyModuleDef_Init(&quillon::odds::kModule); }
