// The module `quillon_odds`: the exact odds of a simulated run on a fair
// wheel, computed by odds/core/exact_odds.hpp.
//
// Its Python equivalent:
//
//     class OddsError(RuntimeError): ...
//     Odds = namedtuple("Odds", "goal loss_limit spins final_balance loss states")
//     def exact_odds(base_unit, initial_balance, goal, max_loss, wheel): ...
//
// Amounts must be exact ints or floats: those are the amounts the simulator
// runs natively, and the figures are exact for that arithmetic only.
#include "args.hpp"
#include "call.hpp"
#include "module_state.hpp"
#include "odds/core/exact_odds.hpp"
#include "pyref.hpp"

#include <new>
#include <string>

namespace quillon::odds {
namespace {

using qpy::Ref;

constexpr const char *kSourceName = "quillon_odds";

// Integers up to this magnitude keep every amount of a run inside int64.
constexpr long long kIntLimit = 1LL << 53;

struct OddsState {
    Ref odds_type;
    Ref error;

    template <class F>
    void for_each_ref(F &&f)
    {
        for (Ref *ref : {&odds_type, &error}) {
            f(*ref);
        }
    }
    int traverse(visitproc visit, void *arg) { return qpy::visit_refs(*this, visit, arg); }
    void clear() noexcept { qpy::clear_refs(*this); }
};

OddsState &state_of(PyObject *module) { return *static_cast<OddsState *>(PyModule_GetState(module)); }

Amount to_amount(PyObject *o, const char *name)
{
    if (PyFloat_CheckExact(o)) {
        return Amount::real(PyFloat_AS_DOUBLE(o));
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) {
            qpy::throw_error();
        }
        if (overflow != 0 || v > kIntLimit || v < -kIntLimit) {
            PyErr_Format(PyExc_OverflowError, "exact_odds() argument '%s' is too large", name);
            qpy::throw_error();
        }
        return Amount::integer(v);
    }
    PyErr_Format(PyExc_TypeError, "exact_odds() argument '%s' must be int or float, not %s",
                 name, Py_TYPE(o)->tp_name);
    qpy::throw_error();
}

double win_chance(PyObject *wheel)
{
    if (PyUnicode_Check(wheel)) {
        if (PyUnicode_CompareWithASCIIString(wheel, "single") == 0) {
            return kSingleZeroWin;
        }
        if (PyUnicode_CompareWithASCIIString(wheel, "double") == 0) {
            return kDoubleZeroWin;
        }
    }
    PyErr_Format(PyExc_ValueError, "unknown wheel %R; use 'single' or 'double'", wheel);
    qpy::throw_error();
}

Ref build_odds(OddsState &st, const Figures &f, double initial_balance)
{
    Ref odds = Ref::require(PyStructSequence_New(reinterpret_cast<PyTypeObject *>(st.odds_type.get())));
    const double values[] = {f.goal, f.stop, f.spins, f.final_balance,
                             initial_balance - f.final_balance};
    Py_ssize_t i = 0;
    for (double v : values) {
        // PyStructSequence_SET_ITEM steals the new reference.
        PyStructSequence_SET_ITEM(odds.get(), i++, qpy::real(v).release());
    }
    PyStructSequence_SET_ITEM(odds.get(), i,
                              Ref::require(PyLong_FromSize_t(f.states)).release());
    return odds;
}

PyObject *exact_odds_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames)
{
    return qpy::guard(kSourceName, "quillon_odds.exact_odds", [&] {
        static const auto sig = qpy::signature("exact_odds", "base_unit", "initial_balance",
                                               "goal", "max_loss", "wheel");
        const auto a = qpy::parse_args(sig, args, nargs, kwnames);
        const RunSettings<NativeArith> set{
            to_amount(a[0], "base_unit"), to_amount(a[1], "initial_balance"),
            to_amount(a[2], "goal"), to_amount(a[3], "max_loss")};
        const double p = win_chance(a[4]);
        OddsState &st = state_of(module);
        Figures f;
        try {
            f = exact_odds(set, p, [] { qpy::require(PyErr_CheckSignals()); });
        }
        catch (const OddsError &e) {
            PyErr_SetString(st.error.get(), e.what());
            qpy::throw_error();
        }
        catch (const AmountOverflow &e) {
            PyErr_SetString(PyExc_OverflowError, e.what());
            qpy::throw_error();
        }
        return build_odds(st, f, set.initial_balance.as_double());
    });
}

PyMethodDef kFunctions[] = {
    {"exact_odds", qpy::as_cfunction(exact_odds_fn),
     METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("exact_odds($module, /, base_unit, initial_balance, goal, max_loss, wheel)\n--\n\n"
               "Return the exact Odds of one simulated run on a fair 'single' or 'double'\n"
               "wheel: the chance of reaching the goal, the chance of stopping at the loss\n"
               "limit, the expected spins, final balance and loss, and the number of\n"
               "states evaluated.")},
    {nullptr, nullptr, 0, nullptr},
};

PyStructSequence_Field kOddsFields[] = {
    {"goal", "chance of reaching the goal"},
    {"loss_limit", "chance of stopping at the loss limit"},
    {"spins", "expected number of spins of a run"},
    {"final_balance", "expected balance at the end of a run"},
    {"loss", "expected loss per run: initial balance less the expected final balance"},
    {"states", "number of distinct run states evaluated"},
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
        st.odds_type = Ref::require(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&kOddsDesc)));
        qpy::require(PyModule_AddObjectRef(module, "Odds", st.odds_type.get()));
        st.error = Ref::require(PyErr_NewExceptionWithDoc(
            "quillon_odds.OddsError",
            "The run's states do not form the graph the exact odds need.", PyExc_RuntimeError,
            nullptr));
        qpy::require(PyModule_AddObjectRef(module, "OddsError", st.error.get()));
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "quillon_odds",                                              // m_name
    PyDoc_STR("The exact odds of a simulated Quillon run."),    // m_doc
    static_cast<Py_ssize_t>(sizeof(OddsState)),                 // m_size
    kFunctions,                                                  // m_methods
    kSlots,                                                      // m_slots
    qpy::traverse_state<OddsState>,                              // m_traverse
    qpy::clear_state<OddsState>,                                 // m_clear
    qpy::free_state<OddsState>,                                  // m_free
};

}  // namespace
}  // namespace quillon::odds

PyMODINIT_FUNC PyInit_quillon_odds(void) { return PyModuleDef_Init(&quillon::odds::kModule); }
