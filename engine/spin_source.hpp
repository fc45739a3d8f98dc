// Percentages.spin_wheel as the simulated runs call it, at every spin.
#pragma once

#include "engine/engine_state.hpp"
#include "rules/simulation.hpp"

#include <utility>

namespace quillon {

// `result in First_twelve or result in Third_twelve` for anything but an
// exact small int.
bool is_win_other(PyObject *result);

// The same, inline for the pockets a wheel gives: exact small ints.
inline bool is_win(PyObject *result)
{
    if (PyLong_CheckExact(result) &&
        PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(result))) {
        return in_first_or_third_dozen(
            PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject *>(result)));
    }
    return is_win_other(result);
}

// Units of work (spins, runs) between two interrupt checks: a check at every
// spin costs about a tenth of a cheap spin source's call.
inline constexpr unsigned kWorkPerInterruptCheck = 128;

// The spin source of the runs of one call, held by that call: the source may
// rebind either name or drop the module's own references. Both names are
// looked up again after any change of a watched dictionary (the namespace,
// the builtins, Percentages' own while it is a plain module) or of
// Percentages' class, and at every spin when one of them is not watched.
class SpinSource {
  public:
    explicit SpinSource(EngineState &st) : st_(st) {}

    // Answers an interrupt every kWorkPerInterruptCheck calls. The count
    // is the source's own: kept next to the rest of what a spin reads, it
    // costs far less than one in the module state.
    void count_work()
    {
        if (++unchecked_ == kWorkPerInterruptCheck) {
            unchecked_ = 0;
            qpy::require(PyErr_CheckSignals());
        }
    }

    // One spin: Percentages.spin_wheel(), and whether it won.
    bool spin_wins()
    {
        count_work();
        // A module's class can change with no change of any dictionary.
        if (qpy::watch_epochs() != seen_ || !PyModule_CheckExact(percentages_.get())) {
            look_up();
        }
        qpy::Ref result = qpy::Ref::require(PyObject_CallNoArgs(spin_wheel_.get()));
        return is_win(result.get());
    }

    // Whether a namespace name may have been rebound since the spin began.
    bool names_changed() const { return qpy::watch_epochs().names != seen_.names; }

  private:
    [[gnu::noinline]] void look_up()
    {
        const qpy::WatchEpochs before = qpy::watch_epochs();
        qpy::Ref percentages = st_.lookup(st_.Percentages);
        qpy::Ref spin_wheel = st_.spin_wheel.get(percentages.get(), st_.s_spin_wheel.get());
        // The old objects are released only after the new ones are stored:
        // releasing them can run code.
        qpy::Ref old_percentages = std::exchange(percentages_, percentages);
        qpy::Ref old_spin_wheel = std::exchange(spin_wheel_, spin_wheel);
        const bool watched = qpy::namespace_cache_enabled() &&
                             st_.spin_wheel.remembers(percentages.get()) &&
                             qpy::watch_epochs() == before;
        // Epochs start at 1: a source that is not watched matches no reading,
        // so it is looked up at every spin and every spin may have renamed.
        seen_ = watched ? before : qpy::WatchEpochs{};
    }

    EngineState &st_;
    qpy::Ref percentages_, spin_wheel_;
    unsigned unchecked_ = 0;  // spins and runs since the last interrupt check
    qpy::WatchEpochs seen_;   // the epochs of the look-up, or none
};

}  // namespace quillon
