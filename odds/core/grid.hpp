// The cents grid of the level sweep (level_sweep.hpp): whether a run's
// states fit cells named by the losses and wins since the peak, each at a
// whole-cent nominal balance and stake, and the peak levels they lie on. The
// checks of an amount against its cell are here too.
#pragma once

#include "odds/core/budget.hpp"
#include "odds/core/exact_odds.hpp"
#include "odds/core/tally.hpp"
#include "rules/amount.hpp"
#include "rules/progression.hpp"
#include "rules/simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quillon::odds {
namespace sweep {

using State = RunModel::State;

// The grid does not fit these settings or a state met: search state by state.
struct OffGrid {};

// |n| below this keeps n / 100 and n * 100 exact in int64 and double.
inline constexpr std::int64_t kCentsLimit = std::int64_t{1} << 50;

// Whole cents of an amount that is exactly a rounded cent value (round(x, 2)
// returns n / 100 as one division), or nothing.
inline std::optional<std::int64_t> exact_cents(const Amount &a)
{
    if (a.is_int()) {
        if (a.as_int() >= kCentsLimit / 100 || a.as_int() <= -kCentsLimit / 100) {
            return std::nullopt;
        }
        return a.as_int() * 100;
    }
    constexpr double kLimit = static_cast<double>(kCentsLimit) / 100.0;
    if (!(std::fabs(a.value) < kLimit)) {
        return std::nullopt;
    }
    const double n = std::nearbyint(a.value * 100.0);
    if (n / 100.0 != a.value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
}

// Is `a` the rounded cent value c / 100 (f, as one division gives it)?
inline bool is_cents(const Amount &a, std::int64_t c, double f)
{
    if (a.is_int()) {
        return a.as_int() < kCentsLimit / 100 && a.as_int() > -kCentsLimit / 100 &&
               a.as_int() * 100 == c;
    }
    return a.value == f;
}

inline bool is_cents(const Amount &a, std::int64_t c)
{
    return is_cents(a, c, static_cast<double>(c) / 100.0);
}

// Is the stake `a` within a hundredth of a cent of c / 100 (f)?
inline bool near_cents(const Amount &a, std::int64_t c, double f)
{
    if (a.is_int()) {
        return is_cents(a, c, f);
    }
    return std::fabs(a.value - f) < 1e-4;
}

inline bool same_amount(const Amount &a, const Amount &b)
{
    return a.is_int() == b.is_int() && amount_bits(a) == amount_bits(b);
}

// The cents of a multiple of 1/4 below kAmountLimit, or nothing.
inline std::optional<std::int64_t> quarter_cents(const Amount &a)
{
    if (!(std::fabs(a.as_double()) < kAmountLimit)) {
        return std::nullopt;
    }
    if (a.is_int()) {
        return a.as_int() * 100;
    }
    const double quarters = a.value * 4.0;  // exact: a power of two
    if (quarters != std::nearbyint(quarters)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(quarters) * 25;
}

// The ends of a run in whole cents beyond CentsRules' loop test: the live
// run's stop test against the table maximum and its outcome classes
// (rules/live_outcome.hpp), or the simulator's (no maximum; Won or Lost).
struct CentsEnds {
    bool live = false;  // classify as the live run does
    bool has_max = false;
    double table_max = 0;
    std::int64_t initial = 0;  // the initial balance in cents
    // The largest stake the stop test lets through, in cents; set by fit().
    std::int64_t max_stake = std::numeric_limits<std::int64_t>::max();

    // For a whole grid, every stake a multiple of 50 cents (d is):
    //   round(bet_amount, 2) <= table_max   as   bet_amount / 50 <= floor(2 * table_max)
    // exactly, the stake being k / 2 for an int k, and nothing passes a NaN.
    void fit()
    {
        if (!has_max) {
            return;
        }
        const double halves = std::floor(2.0 * table_max);
        max_stake = halves >= 0.0 ? 50 * static_cast<std::int64_t>(halves) : -1;
    }
    bool within(std::int64_t stake) const { return stake <= max_stake; }
    // classify_outcome in cents, for the end (b, s):
    //   Won if b >= initial + goal
    //   Lost if b < (initial - max_loss) + round(s, 2) and b != initial
    //   Table Limit if s / 2 > table_max, else Tied
    int outcome(const CentsRules &r, std::int64_t b, std::int64_t s) const
    {
        if (r.goal_reached(b)) {
            return kGoalClass;
        }
        if (!live || (b < r.floor + s && b != initial)) {
            return kStopClass;
        }
        // s / 2 is a multiple of 25 cents: its double is exact.
        const std::int64_t half = s / 2;
        return has_max && static_cast<double>(half) / 100.0 > table_max ? kLimitClass : kTiedClass;
    }
};

// The levels of a run that fits the grid: peaks p0 + k*step (k = 0..levels-1)
// as rounded doubles, and the start's own level when its peak is an int.
struct Grid {
    // The rules in cents: rules.d = round(2u) is the stake's step; its limits
    // are set only where the grid is whole.
    CentsRules rules;
    std::int64_t step = 0;  // d / 2: every balance moves by multiples of it
    std::int64_t p0 = 0;    // the start's peak in cents
    std::size_t levels = 0;
    bool int_start = false;
    // Set when every setting is a multiple of 1/4 (and small): then every
    // amount of the run is a multiple of 1/4 below 2^50, which a double holds
    // exactly and cent rounding leaves as it is, so the simulator's arithmetic
    // is exact and the same as whole cents (CentsRules).
    bool whole = false;
    // Set where the sweep runs in whole cents, one state a cell: where whole,
    // and where the stake's drift decides nothing (sweepers.hpp,
    // in_cents_where_drift_decides_nothing), which sets the rules' limits.
    bool cents = false;
    CentsEnds ends;  // the stop test and the end classes beyond the loop test, in cents
};

// As round(x, 2) gives it (n / 100 in one division), and marked so.
inline Amount peak_amount(const Grid &g, std::size_t k)
{
    const double v = static_cast<double>(g.p0 + static_cast<std::int64_t>(k) * g.step) / 100.0;
    return Amount::rounded(v);
}

template <class Model>
std::optional<Grid> grid_of(Model &m, const RunSettings<NativeArith> &set, const State &start,
                            std::uint64_t max_states, const std::string &advice = kUseTheEstimate)
{
    for (const Amount *a : {&set.base_unit, &set.initial_balance, &set.goal, &set.max_loss}) {
        if (!(std::fabs(a->as_double()) < kAmountLimit)) {
            return std::nullopt;
        }
    }
    NativeArith a;
    const auto d = exact_cents(a.round(a.mul(2, set.base_unit)));
    const auto e = exact_cents(a.round(a.mul(4, set.base_unit)));
    const auto p0 = exact_cents(start.last_balance);
    if (!d || !e || !p0 || *d <= 0 || *d % 2 != 0 || *e != 2 * *d ||
        !same_amount(start.balance, start.last_balance) || !is_cents(start.bet_amount, *d)) {
        return std::nullopt;
    }
    Grid g{CentsRules{*d}, *d / 2, *p0, 0, start.last_balance.is_int(), false, false, {}};
    const auto u_c = quarter_cents(set.base_unit);
    const auto init_c = quarter_cents(set.initial_balance);
    const auto goal_c = quarter_cents(set.goal);
    const auto loss_c = quarter_cents(set.max_loss);
    if (u_c && init_c && goal_c && loss_c && 2 * *u_c == g.rules.d && *init_c == g.p0) {
        g.whole = g.cents = true;
        g.rules.floor = *init_c - *loss_c;
        g.rules.goal_at = *init_c + *goal_c;
    }
    // The levels are the peaks below the goal: the first k whose peak is
    // not, found from an estimate and settled by the run's own comparison.
    auto below_goal = [&](std::int64_t k) {
        return k < 0 ||
               m.live(State{peak_amount(g, static_cast<std::size_t>(k)),
                            peak_amount(g, static_cast<std::size_t>(k)), start.bet_amount});
    };
    const double goal_cents = a.add(set.initial_balance, set.goal).as_double() * 100.0;
    auto k = static_cast<std::int64_t>(std::max(
        0.0, std::ceil((goal_cents - static_cast<double>(g.p0)) / static_cast<double>(g.step))));
    if (static_cast<std::uint64_t>(k) > max_states) {
        throw counted_over_budget(max_states, advice,
                                  ": " + std::to_string(k) + " peak levels, a cell each at least");
    }
    while (k > 0 && !below_goal(k - 1)) {
        --k;
    }
    while (below_goal(k)) {
        ++k;
    }
    g.levels = static_cast<std::size_t>(k);
    if (g.levels == 0) {
        return std::nullopt;  // the start is live, so its peak is below the goal
    }
    return g;
}

}  // namespace sweep

}  // namespace quillon::odds
