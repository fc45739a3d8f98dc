// Quillon_Simulator: one run of the stake progression on spins drawn from the
// host's Percentages.spin_wheel.
//
// Amounts that are exact floats, or exact ints up to kMaxNativeInt, run on
// native amounts while the namespace's `round` is the runtime's own;
// anything else (Decimal, Fraction, huge ints, subclasses, a rebound
// `round`) runs on runtime objects. Both are the same template code. A spin
// runs arbitrary Python, which may rebind `round`: the native run then hands
// its state over and finishes on runtime objects from that spin on.
#include "engine/simulator.hpp"

#include "common/args.hpp"
#include "engine/functions.hpp"
#include "engine/py_arith.hpp"

#include <cmath>
#include <utility>

namespace quillon {
namespace {

using qpy::Ref;

RunSettings<PyArith> object_settings(const SimulatorArgs &args)
{
    return RunSettings<PyArith>{Ref::borrow(args[0]), Ref::borrow(args[1]), Ref::borrow(args[2]),
                                Ref::borrow(args[3])};
}

// The runs on runtime objects, out of line: the native loop below stays
// small enough to remain in the processor's caches across a spin.
[[gnu::noinline]] bool simulate_on_objects(EngineState &st, const SimulatorArgs &args,
                                           SpinSource &spins)
{
    PyArith py(st);
    return simulate_run(py, object_settings(args), [&] { return spins.spin_wins(); });
}

// A native run whose last spin rebound `round`: that spin is settled and
// the run goes on through the new binding.
[[gnu::noinline]] bool finish_on_objects(EngineState &st, const SimulatorArgs &args,
                                         SpinSource &spins, const Stake<NativeArith> &native,
                                         bool win)
{
    PyArith py(st);
    const RunSettings<PyArith> set = object_settings(args);
    Stake<PyArith> s{to_object(native.balance), to_object(native.last_balance),
                     to_object(native.bet_amount)};
    settle(py, s, set, win);
    play(py, s, set, [&] { return Draw{spins.spin_wins(), false}; });
    return run_succeeded(py, s, set);
}

}  // namespace

// The win test for anything but an exact small int. Ints and floats compare
// natively, which is what their equality with an int means; any other object
// is compared member by member as list membership does it.
bool is_win_other(PyObject *result)
{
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

NativeSettings native_settings(const SimulatorArgs &args)
{
    NativeSettings native;
    RunSettings<NativeArith> &n = native.amounts;
    native.exact = to_amount(args[0], n.base_unit) && to_amount(args[1], n.initial_balance) &&
                   to_amount(args[2], n.goal) && to_amount(args[3], n.max_loss);
    return native;
}

bool simulate(EngineState &st, const SimulatorArgs &args, const NativeSettings &native,
              SpinSource &spins)
{
    PyArith py(st);
    if (!native.exact || !py.native_rounding()) {
        return simulate_on_objects(st, args, spins);
    }

    // A local copy: the spins run arbitrary code, and only a copy that no
    // one else can reach lets the loop keep its limits in registers.
    const RunSettings<NativeArith> amounts = native.amounts;
    NativeArith na;
    Stake<NativeArith> s = start_run(na, amounts);
    if (!can_start(na, s, amounts)) {
        return run_succeeded(na, s, amounts);
    }
    const std::optional<bool> pending = play(na, s, amounts, [&] {
        const bool win = spins.spin_wins();
        // Only a spin that changed the namespace can have rebound `round`.
        return Draw{win, spins.names_changed() && !py.native_rounding()};
    });
    if (!pending) {
        return run_succeeded(na, s, amounts);
    }
    return finish_on_objects(st, args, spins, s, *pending);
}

PyObject *quillon_simulator(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames)
{
    return qpy::guard(kSourceName, "Quillon.Quillon_Simulator", [&] {
        static const auto sig =
            qpy::signature("Quillon_Simulator", "base_unit", "initial_balance", "goal", "max_loss");
        const auto a = qpy::parse_args(sig, args, nargs, kwnames);
        EngineState &st = state_of(module);
        SpinSource spins(st);
        const bool yes = simulate(st, SimulatorArgs{a[0], a[1], a[2], a[3]}, spins);
        return Ref::borrow(yes ? st.s_yes.get() : st.s_no.get());
    });
}

}  // namespace quillon
