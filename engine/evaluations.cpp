// The evaluations built on the simulator: Quillon_Percentage (the share of
// 10000 simulated runs that reach the goal) and Quillon_Optimal_Base_Unit
// (the host's candidate base unit with the best share).
//
// Both call the next function down by its namespace name at every use. While
// that name still binds our own function object the call is made natively,
// with the traceback entry the function object would have added.
#include "common/args.hpp"
#include "engine/functions.hpp"
#include "engine/py_arith.hpp"
#include "engine/runtime_ops.hpp"
#include "engine/simulator.hpp"

namespace quillon {
namespace {

using qpy::Ref;

constexpr long kRepetition = 10000;

// Quillon_Simulator(...) == "yes", with the name bound now.
bool run_succeeds(EngineState &st, const SimulatorArgs &args, const NativeSettings &native,
                  SpinSource &spins)
{
    Ref simulator = st.lookup(st.Quillon_Simulator);
    if (simulator.get() == st.own_simulator.get()) {
        return as_published("Quillon.Quillon_Simulator",
                            [&] { return simulate(st, args, native, spins); });
    }
    Ref answer = qpy::call(simulator.get(), args[0], args[1], args[2], args[3]);
    return qpy::compare(answer.get(), st.s_yes.get(), Py_EQ);
}

// base_unit, initial_balance, goal, max_loss, username, already_checked.
using PercentageArgs = std::array<PyObject *, 6>;

Ref estimate(EngineState &st, const PercentageArgs &a)
{
    if (!qpy::truthy(a[5])) {
        qpy::print_line(st.lookup(st.print), "Please wait while calculating the probability ...");
    }
    const SimulatorArgs settings{a[0], a[1], a[2], a[3]};
    const NativeSettings native = native_settings(settings);
    // One source for every run: looked up again only when a name changes.
    SpinSource spins(st);
    long successes = 0;
    for (long run = 0; run < kRepetition; ++run) {
        spins.count_work();
        if (run_succeeds(st, settings, native, spins)) {
            ++successes;
        }
    }
    // result * 100 / repetition: both exact as doubles, so one division
    // gives the runtime's true division.
    Ref share = qpy::real(static_cast<double>(successes * 100) / static_cast<double>(kRepetition));
    return PyArith(st).round(share);
}

// Quillon_Percentage(base_unit, ..., username, True), with the name bound now.
Ref quiet_estimate(EngineState &st, PyObject *base_unit, PyObject *initial_balance, PyObject *goal,
                   PyObject *max_loss, PyObject *username)
{
    Ref percentage = st.lookup(st.Quillon_Percentage);
    const PercentageArgs args{base_unit, initial_balance, goal, max_loss, username, Py_True};
    if (percentage.get() == st.own_percentage.get()) {
        return as_published("Quillon.Quillon_Percentage", [&] { return estimate(st, args); });
    }
    return qpy::call(percentage.get(), args[0], args[1], args[2], args[3], args[4], args[5]);
}

// casino, table, currency, initial_balance, goal, max_loss, username.
Ref search(EngineState &st, const std::array<PyObject *, 7> &a)
{
    PyObject *const initial_balance = a[3], *const goal = a[4], *const max_loss = a[5];
    qpy::print_line(st.lookup(st.print), "Please wait while calculating the optimal base unit ...");
    Ref percentages = Ref::require(PyList_New(0));
    Ref base_units;
    {
        Ref rotora = st.lookup(st.Rotora);
        base_units = qpy::call_method(rotora.get(), st.s_get_base_units.get(), a[0], a[1], a[2]);
    }
    qpy::for_each_item(base_units.get(), [&](PyObject *u) {
        qpy::require(PyErr_CheckSignals());
        Ref entry;
        if (qpy::compare(u, goal, Py_LE) && qpy::compare(u, initial_balance, Py_LE) &&
            qpy::compare(u, max_loss, Py_LE)) {
            entry = quiet_estimate(st, u, initial_balance, goal, max_loss, a[6]);
        }
        else {
            entry = qpy::real(0.0);
        }
        qpy::require(PyList_Append(percentages.get(), entry.get()));
    });
    Ref max_percentage;
    {
        Ref max = st.lookup(st.max);
        max_percentage = qpy::call(max.get(), percentages.get());
    }
    Ref index = qpy::call_method(percentages.get(), st.s_index.get(), max_percentage.get());
    Ref winner = Ref::require(PyObject_GetItem(base_units.get(), index.get()));
    return Ref::require(PyTuple_Pack(2, winner.get(), max_percentage.get()));
}

}  // namespace

PyObject *quillon_percentage(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames)
{
    return qpy::guard(kSourceName, "Quillon.Quillon_Percentage", [&] {
        static const auto sig = qpy::signature("Quillon_Percentage", "base_unit", "initial_balance",
                                               "goal", "max_loss", "username", "already_checked");
        return estimate(state_of(module), qpy::parse_args(sig, args, nargs, kwnames));
    });
}

PyObject *quillon_optimal_base_unit(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                    PyObject *kwnames)
{
    return qpy::guard(kSourceName, "Quillon.Quillon_Optimal_Base_Unit", [&] {
        static const auto sig =
            qpy::signature("Quillon_Optimal_Base_Unit", "casino", "table", "currency",
                           "initial_balance", "goal", "max_loss", "username");
        return search(state_of(module), qpy::parse_args(sig, args, nargs, kwnames));
    });
}

}  // namespace quillon
