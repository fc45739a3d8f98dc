// One simulated run of the strategy: the first and the third dozen backed
// with equal halves of the stake, on spins drawn by the caller, until the
// goal is reached or the next stake could no longer be lost within the loss
// limit. No table limit, no "Conservative" adjustment, no pair change.
//
// The run is written once over the arithmetic policy `A` (see
// progression.hpp). A caller can also stop a run on one policy after a spin
// is drawn and finish it on another: play() then returns the drawn outcome
// unsettled, and the caller converts the stake and calls settle() and play()
// on the other policy.
#pragma once

#include "rules/progression.hpp"

#include <optional>

namespace quillon {

// 1..12 or 25..36: the pockets of the first and the third dozen.
constexpr bool in_first_or_third_dozen(long long pocket)
{
    // Without branches: the spins decide this at random.
    return (static_cast<unsigned long long>(pocket) - 1 < 12) |
           (static_cast<unsigned long long>(pocket) - 25 < 12);
}

template <class A>
struct RunSettings {
    typename A::Value base_unit, initial_balance, goal, max_loss;
};

// What the caller's draw function answers for one spin.
struct Draw {
    bool win;
    bool hand_over;  // stop here; the caller settles this spin elsewhere
};

template <class A>
Stake<A> start_run(A &a, const RunSettings<A> &set)
{
    return open_stake(a, set.initial_balance, set.base_unit, true);
}

// A run whose stake can never grow above 0 could never reach a loss limit,
// so it makes no spin at all. A starting stake of 0 can still grow when the
// rounded loss step is above 0 (units from about 0.00125 to 0.0025); the
// loss step is rounded for this decision only when the start is not above 0,
// so an ordinary unit sees no extra rounding.
//   if not (bet_amount > 0 or (bet_amount == 0 and round(4 * base_unit, 2) > 0)):
//       answer by the end test
template <class A>
bool can_start(A &a, const Stake<A> &s, const RunSettings<A> &set)
{
    if (a.gt(s.bet_amount, a.zero())) {
        return true;
    }
    return a.eq(s.bet_amount, a.zero()) && a.gt(a.round(a.mul(4, set.base_unit)), a.zero());
}

template <class A>
void settle(A &a, Stake<A> &s, const RunSettings<A> &set, bool win)
{
    if (win) {
        settle_win(a, s, set.base_unit, false);
    }
    else {
        settle_loss(a, s, set.base_unit);
    }
}

// Plays passes while the loop test holds. Returns the unsettled outcome of
// the spin at which `draw` asked to hand over, or nothing when the loop test
// ended the run.
template <class A, class DrawFn>
std::optional<bool> play(A &a, Stake<A> &s, const RunSettings<A> &set, DrawFn &&draw)
{
    while (within_limits(a, s, set.initial_balance, set.goal, set.max_loss)) {
        pay_stake(a, s);
        const Draw d = draw();
        if (d.hand_over) {
            return d.win;
        }
        settle(a, s, set, d.win);
    }
    return std::nullopt;
}

template <class A>
bool run_succeeded(A &a, const Stake<A> &s, const RunSettings<A> &set)
{
    return goal_reached(a, s, set.initial_balance, set.goal);
}

// A whole run on one policy; `spin_wins()` draws a spin and says whether it won.
template <class A, class WinFn>
bool simulate_run(A &a, const RunSettings<A> &set, WinFn &&spin_wins)
{
    Stake<A> s = start_run(a, set);
    if (can_start(a, s, set)) {
        play(a, s, set, [&] { return Draw{spin_wins(), false}; });
    }
    return run_succeeded(a, s, set);
}

}  // namespace quillon
