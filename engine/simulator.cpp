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
#include <utility>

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

// Percentages.spin_wheel for the spins of one run, held by the run: the
// spin source may rebind either name or drop the module's own references.
// Both names are looked up again after any change of a watched dictionary
// (the namespace, the builtins, Percentages' own while it is a plain
// module) or of Percentages' class, and at every spin when one of them is
// not watched.
class SpinSource {
  public:
    explicit SpinSource(EngineState &st) : st_(st) {}

    // One spin: Percentages.spin_wheel(), and whether it won.
    bool spin_wins()
    {
        if (++st_.spins_unchecked == kSpinsPerInterruptCheck) {
            st_.spins_unchecked = 0;
            qpy::require(PyErr_CheckSignals());
        }
        // A module's class can change with no change of any dictionary.
        if (!watched_ || qpy::watch_epochs() != seen_ || !PyModule_CheckExact(percentages_.get())) {
            look_up();
        }
        Ref result = Ref::require(PyObject_CallNoArgs(spin_wheel_.get()));
        return is_win(result.get());
    }

    // Whether a namespace name may have been rebound since the spin began.
    bool names_changed() const
    {
        return !qpy::namespace_cache_enabled() || qpy::watch_epochs().names != seen_.names;
    }

  private:
    [[gnu::noinline]] void look_up()
    {
        const qpy::WatchEpochs before = qpy::watch_epochs();
        Ref percentages = st_.lookup(st_.Percentages);
        Ref spin_wheel = st_.spin_wheel.get(percentages.get(), st_.s_spin_wheel.get());
        // The old objects are released only after the new ones are stored:
        // releasing them can run code.
        Ref old_percentages = std::exchange(percentages_, percentages);
        Ref old_spin_wheel = std::exchange(spin_wheel_, spin_wheel);
        seen_ = before;
        watched_ = qpy::namespace_cache_enabled() && st_.spin_wheel.remembers(percentages.get()) &&
                   qpy::watch_epochs() == before;
    }

    EngineState &st_;
    Ref percentages_, spin_wheel_;
    qpy::WatchEpochs seen_;
    bool watched_ = false;
};

RunSettings<PyArith> object_settings(const SimulatorArgs &args)
{
    return RunSettings<PyArith>{Ref::borrow(args[0]), Ref::borrow(args[1]), Ref::borrow(args[2]),
                                Ref::borrow(args[3])};
}

bool finish_on_objects(SpinSource &spins, PyArith &py, Stake<PyArith> &s,
                       const RunSettings<PyArith> &set)
{
    play(py, s, set, [&] { return Draw{spins.spin_wins(), false}; });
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
    SpinSource spins(st);
    if (!native.exact || !py.native_rounding()) {
        return simulate_run(py, object_settings(args), [&] { return spins.spin_wins(); });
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
    // The spin rebound `round`: settle it and go on through the new one.
    const RunSettings<PyArith> set = object_settings(args);
    Stake<PyArith> objects{to_object(s.balance), to_object(s.last_balance),
                           to_object(s.bet_amount)};
    settle(py, objects, set, *pending);
    return finish_on_objects(spins, py, objects, set);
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
