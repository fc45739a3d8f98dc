// Quillon_Simulator: one run of the stake progression on spins drawn from the
// host's Percentages.spin_wheel.
//
// Amounts that are exact floats, or exact ints small enough never to leave
// int64, run on native amounts while the namespace's `round` is the runtime's
// own; anything else (Decimal, Fraction, huge ints, subclasses, a rebound
// `round`) runs on runtime objects. Both are the same template code. A spin
// runs arbitrary Python, which may rebind `round`: the native run then hands
// its state over and finishes on runtime objects from that spin on.
#include "simulator.hpp"

#include "args.hpp"
#include "functions.hpp"
#include "py_arith.hpp"

#include <cmath>

namespace quillon {
namespace {

using qpy::Ref;

// `result in First_twelve or result in Third_twelve`. Exact ints and floats
// compare natively, which is what their equality with an int means; any
// other object is compared member by member as list membership does it.
bool is_win(PyObject *result)
{
    if ((PyLong_CheckExact(result) || PyBool_Check(result)) &&
        PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(result))) {
        return in_first_or_third_dozen(
            PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject *>(result)));
    }
    if (PyLong_CheckExact(result) || PyBool_Check(result)) {
        int overflow = 0;
        const long pocket = PyLong_AsLongAndOverflow(result, &overflow);
        return overflow == 0 && in_first_or_third_dozen(pocket);
    }
    if (PyFloat_CheckExact(result)) {
        const double pocket = PyFloat_AS_DOUBLE(result);
        return pocket == std::floor(pocket) && std::fabs(pocket) <= 36.0 &&
               in_first_or_third_dozen(static_cast<long>(pocket));
    }
    for (long first : {1L, 25L}) {
        for (long pocket = first; pocket < first + 12; ++pocket) {
            Ref member = qpy::integer(pocket);
            if (qpy::compare(member.get(), result, Py_EQ)) {
                return true;
            }
        }
    }
    return false;
}

// Interrupts are answered every this many spins: a check at every spin
// costs about a tenth of a cheap spin source's call.
constexpr unsigned kSpinsPerInterruptCheck = 128;

// One spin: Percentages.spin_wheel(), both names looked up now.
bool spin_wins(EngineState &st)
{
    if (++st.spins_unchecked == kSpinsPerInterruptCheck) {
        st.spins_unchecked = 0;
        qpy::require(PyErr_CheckSignals());
    }
    // Both held for the call: the spin source may rebind either name.
    Ref percentages = st.lookup(st.Percentages);
    Ref spin_wheel = st.spin_wheel.get(percentages.get(), st.s_spin_wheel.get());
    Ref result = Ref::require(PyObject_CallNoArgs(spin_wheel.get()));
    return is_win(result.get());
}

RunSettings<PyArith> object_settings(const SimulatorArgs &args)
{
    return RunSettings<PyArith>{Ref::borrow(args[0]), Ref::borrow(args[1]), Ref::borrow(args[2]),
                                Ref::borrow(args[3])};
}

bool finish_on_objects(EngineState &st, PyArith &py, Stake<PyArith> &s,
                       const RunSettings<PyArith> &set)
{
    play(py, s, set, [&] { return Draw{spin_wins(st), false}; });
    return run_succeeded(py, s, set);
}

}  // namespace

NativeSettings native_settings(const SimulatorArgs &args)
{
    NativeSettings native;
    RunSettings<NativeArith> &n = native.amounts;
    native.exact = to_amount(args[0], n.base_unit) && to_amount(args[1], n.initial_balance) &&
                   to_amount(args[2], n.goal) && to_amount(args[3], n.max_loss);
    return native;
}

bool simulate(EngineState &st, const SimulatorArgs &args, const NativeSettings &native)
{
    PyArith py(st);
    if (!native.exact || !py.native_rounding()) {
        return simulate_run(py, object_settings(args), [&] { return spin_wins(st); });
    }

    const RunSettings<NativeArith> &amounts = native.amounts;
    NativeArith na;
    Stake<NativeArith> s = start_run(na, amounts);
    if (!can_start(na, s, amounts)) {
        return run_succeeded(na, s, amounts);
    }
    const std::optional<bool> pending = play(na, s, amounts, [&] {
        // Only a spin that changed the namespace can have rebound `round`.
        const std::uint64_t version = qpy::namespace_version();
        const bool win = spin_wins(st);
        return Draw{win, version != qpy::namespace_version() && !py.native_rounding()};
    });
    if (!pending) {
        return run_succeeded(na, s, amounts);
    }
    // The spin rebound `round`: settle it and go on through the new one.
    const RunSettings<PyArith> set = object_settings(args);
    Stake<PyArith> objects{to_object(s.balance), to_object(s.last_balance),
                           to_object(s.bet_amount)};
    settle(py, objects, set, *pending);
    return finish_on_objects(st, py, objects, set);
}

PyObject *quillon_simulator(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames)
{
    return qpy::guard(kSourceName, "Quillon.Quillon_Simulator", [&] {
        static const auto sig =
            qpy::signature("Quillon_Simulator", "base_unit", "initial_balance", "goal", "max_loss");
        const auto a = qpy::parse_args(sig, args, nargs, kwnames);
        EngineState &st = state_of(module);
        const bool yes = simulate(st, SimulatorArgs{a[0], a[1], a[2], a[3]});
        return Ref::borrow(yes ? st.s_yes.get() : st.s_no.get());
    });
}

}  // namespace quillon
