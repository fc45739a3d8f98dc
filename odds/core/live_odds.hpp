// The exact odds of a live run (Quillon_Strategy) on a fair wheel, where
// every pass places its bet and reads its result: the chance of each of the
// four outcomes the run records, the expected final balance and the
// expected number of spins, with its spread.
//
// The run differs from the simulated one in four ways, all taken from the
// rules the engine plays (rules/): its peak starts as the rounded balance itself
// (open_stake without the second rounding), a win below the peak may be
// capped in the "Conservative" mode (settle_win), the stop test asks a third
// question, the rounded stake against the table maximum, and the end is
// classified by classify_outcome. Every bet is settled before the run ends,
// so the stop test is always asked of a settled state, as the simulator
// asks its loop test.
//
// Pair changes change nothing here: any two dozens or columns cover 24
// pockets, the zeros lose for all of them, so on a fair wheel every pair
// wins with the same chance and the progression never looks at the pair.
//
// The cap lets a win below the peak lower the stake by more than 2u, so a
// run can come back to a capped state within its peak level: the
// simulator's state-by-state search does not apply, and the search with
// renewal points (renewal_search.hpp) does, the capped states being those
// points; in whole cents the level sweep solves for them instead
// (conservative_sweep.hpp).
#pragma once

#include "odds/core/exact_odds.hpp"
#include "odds/core/renewal_search.hpp"
#include "rules/live_outcome.hpp"

#include <string>
#include <utility>

namespace quillon::odds {

struct LiveSettings {
    RunSettings<NativeArith> run;
    bool conservative = false;
    // Position 5 of max_bets; without one, no stake is too large.
    bool has_table_max = false;
    Amount table_max;
};

// The index of each outcome in the figures' outcome classes.
constexpr int outcome_index(Outcome o) { return static_cast<int>(o); }
static_assert(outcome_index(Outcome::Won) == 0 && outcome_index(Outcome::Lost) == 1 &&
              outcome_index(Outcome::TableLimit) == 2 && outcome_index(Outcome::Tied) == 3);

class LiveModel {
  public:
    using State = Stake<NativeArith>;
    using Key = StakeKey;
    using KeyHash = StakeKeyHash;

    LiveModel(const LiveSettings &set, double win_chance) : set_(set), win_chance_(win_chance) {}

    State start() { return open_stake(a_, set_.run.initial_balance, set_.run.base_unit, false); }
    // The live run refuses a first stake not above 0 before it starts; the
    // binding refuses it the same way, so every run that gets here starts.
    bool can_start(const State &s) { return a_.gt(s.bet_amount, a_.zero()); }
    // The stop test: within_limits, then round(bet_amount, 2) <= max_bets[5].
    bool live(const State &s)
    {
        const auto &r = set_.run;
        if (!within_limits(a_, s, r.initial_balance, r.goal, r.max_loss)) {
            return false;
        }
        return !set_.has_table_max || a_.le(a_.round(s.bet_amount), set_.table_max);
    }
    State next(State s, bool win)
    {
        pay_stake(a_, s);
        if (win) {
            settle_win(a_, s, set_.run.base_unit, set_.conservative);
        }
        else {
            settle_loss(a_, s, set_.run.base_unit);
        }
        return s;
    }
    // Both successors at once, the stake paid once: {after a loss, after a win}.
    std::pair<State, State> next_both(State s)
    {
        pay_stake(a_, s);
        State won = s;
        settle_win(a_, won, set_.run.base_unit, set_.conservative);
        settle_loss(a_, s, set_.run.base_unit);
        return {s, won};
    }
    int outcome(const State &s)
    {
        const auto &r = set_.run;
        const Outcome o = classify_outcome(a_, s, r.initial_balance, r.goal, r.max_loss, [&] {
            // No maximum: half the stake is never above it.
            return set_.has_table_max ? set_.table_max : a_.half(s.bet_amount);
        });
        return outcome_index(o);
    }
    // A state a capped win leads to, below the peak with
    //   bet_amount == round(2 * difference, 2), difference = round(last_balance - balance, 2)
    // (a state of this form reached otherwise is a renewal point too, which
    // costs an unknown and changes nothing).
    bool renewal(const State &s)
    {
        if (!set_.conservative || !a_.lt(s.balance, s.last_balance)) {
            return false;
        }
        const auto difference = a_.round(a_.sub(s.last_balance, s.balance));
        return a_.eq(s.bet_amount, a_.round(a_.mul(2, difference)));
    }
    bool goal(const State &s)
    {
        return goal_reached(a_, s, set_.run.initial_balance, set_.run.goal);
    }
    static double balance(const State &s) { return RunModel::balance(s); }
    static bool same_level(const State &x, const State &y) { return RunModel::same_level(x, y); }
    static Key key(const State &s) { return RunModel::key(s); }
    static std::string describe(const State &s) { return RunModel::describe(s); }
    double win_chance() const { return win_chance_; }
    // The "Conservative" cap on wins below the peak.
    bool caps_wins() const { return set_.conservative; }
    const Amount &base_unit() const { return set_.run.base_unit; }

  private:
    NativeArith a_;
    LiveSettings set_;
    double win_chance_;
};

template <class Check>
Solution live_odds(const LiveSettings &set, double win_chance, Check &&check,
                   std::size_t max_bytes = kSearchBytes,
                   const std::string &advice = kUseTheEstimate)
{
    LiveModel model(set, win_chance);
    return solve_with_renewals(model, std::forward<Check>(check), max_bytes, advice);
}

inline Solution live_odds(const LiveSettings &set, double win_chance)
{
    return live_odds(set, win_chance, [](std::size_t, std::size_t) {});
}

}  // namespace quillon::odds
