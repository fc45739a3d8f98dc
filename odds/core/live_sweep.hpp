// The live run's exact odds on the level sweep (level_sweep.hpp), where its
// levels are the simulator's: in the "Normal" mode a win below the peak
// lowers the stake by 2u as the simulator's does, so a run comes back within
// its level only to the entry, and the sweep's argument holds. What differs
// is carried by the sweep: the stop test's third question (the rounded stake
// against the table maximum) ends more states, and each end is classified by
// classify_outcome. The live run's peak starts as the rounded balance, which
// the simulator rounds once more to the same amount, so the states are the
// same and counted the same.
//
// The "Conservative" mode can return to capped states within a level; in
// whole cents its levels are swept by conservative_sweep.hpp, elsewhere it
// is searched with renewal points (renewal_search.hpp).
#pragma once

#include "odds/core/budget.hpp"
#include "odds/core/grid.hpp"
#include "odds/core/level_sweep.hpp"
#include "odds/core/live_odds.hpp"
#include "odds/core/renewal_search.hpp"
#include "odds/core/tally.hpp"

#include <optional>

namespace quillon::odds {

static_assert(kEndClasses == kOutcomes && kGoalClass == outcome_index(Outcome::Won) &&
              kStopClass == outcome_index(Outcome::Lost) &&
              kLimitClass == outcome_index(Outcome::TableLimit) &&
              kTiedClass == outcome_index(Outcome::Tied));

// The live run's stop test and classes for the sweep's whole cents.
inline sweep::CentsEnds live_cents_ends(const LiveSettings &set)
{
    sweep::CentsEnds e;
    e.live = true;
    e.has_max = set.has_table_max;
    e.table_max = set.table_max.as_double();
    e.initial = sweep::quarter_cents(set.run.initial_balance).value_or(0);
    return e;
}

// The live run's figures as the renewal search gives them.
inline Solution live_solution(const Swept &s)
{
    Solution out;
    for (int i = 0; i < kOutcomes; ++i) {
        out.value.outcome[i] = s.value.outcome[i];
    }
    out.value.balance = s.value.balance;
    out.value.spins = s.value.spins;
    out.value.spins_sq = s.value.spins_sq;
    out.states = s.states;
    out.levels = s.levels;
    out.renewals = s.levels;
    return out;
}

// The live run's odds by the level sweep on `threads` threads, `watch` as
// for run_on_threads; nothing where the settings do not fit the sweep's
// grid (in the "Conservative" mode, off whole cents).
template <class Watch>
std::optional<Solution> live_sweep(const LiveSettings &set, double win_chance, Control &ctl,
                                   unsigned threads, Watch &&watch)
{
    const auto s = sweep_levels(LiveModel(set, win_chance), set.run, live_cents_ends(set), ctl,
                                threads, watch);
    if (!s) {
        return std::nullopt;
    }
    return live_solution(*s);
}

// The same on the calling thread, a computing thread of its own (a cell of
// a grid): `ctl` its own, stopped with the grid's through also_stop.
inline std::optional<Solution> live_sweep_here(const LiveSettings &set, double win_chance,
                                               Control &ctl)
{
    const auto s = sweep_levels_by(LiveModel(set, win_chance), set.run, live_cents_ends(set), ctl,
                                   1, [](Control &, unsigned, const auto &work) { work(); });
    if (!s) {
        return std::nullopt;
    }
    return live_solution(*s);
}

}  // namespace quillon::odds
