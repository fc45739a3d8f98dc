// The best chance any betting system has of reaching a goal before a loss
// limit at a roulette table, and a policy that attains it.
//
// A system may put any allowed stake on any one bet of the table's menu at
// every spin, or, as Quillon does, equal stakes on two dozens (or columns)
// at once: 24 pockets, a win nets one of the two stakes and a loss costs
// both. Stakes are whole multiples of a grid unit (the base unit, or the
// greatest common divisor of the chips, where a stake is any sum of chips),
// at most the table maximum on each bet, and never more in all than the
// balance can lose within the loss limit. So the balances that matter are
// whole grid units above the floor, 0 .. n-1 below the goal n; a win that
// reaches or passes the goal ends the run won, and a balance at which no
// stake is allowed ends it lost. With a bet b placed as m equal parts of k
// (m = 1, or 2 for two dozens), netting r_b k on a win, the best chance V* is
// the least solution of
//
//     V(i) = max over b and k of  p_b V(min(n, i + r_b k)) + (1 - p_b) V(i - m_b k)
//
// with V(n) = 1 and V = 0 where no stake is allowed. Every bet loses its
// whole stake with a chance of at least a third (two dozens lose on 12 of 36
// pockets even without a zero), so every policy ends a run within n losses
// in a row with a chance bounded away from 0: every policy ends with
// certainty, and this equation has exactly one solution. Value iteration
// from V = 0 climbs towards it and gives a good first policy; policy
// iteration then solves that policy's equations exactly, lets every balance
// take a bet that does better against them, and repeats. Each round is at
// least as good as the last at every balance, there are finitely many
// policies, and a policy that no balance can improve satisfies the equation
// above, so it is optimal. "Better" means better by more than 64 units in
// the last place: choices closer than that are the same to a double.
//
// Only stakes up to the one that just reaches the goal with a win are tried
// for each bet: a larger one wins the same and loses more, and V rises with
// the balance (a system can always play from more money as it would from
// less). Among equally good choices the one with the greater chance of
// winning comes first, then the larger stake, so bold play on an even
// chance shows as such.
#pragma once

#include "odds/core/exact_odds.hpp"
#include "odds/core/policy_solve.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::odds::best {

struct BetKind {
    const char *name;
    int pockets;  // covered
    int parts;    // equal stakes placed at once, each on a bet of its own
    int net;      // won per part, the parts that lose taken off
};

// The table's bets, in the order of preference among equal choices.
inline constexpr std::array<BetKind, 8> kBets = {{
    {"two_dozens", 24, 2, 1},  // Quillon's bet; two columns are the same
    {"even_chance", 18, 1, 1},
    {"dozen", 12, 1, 2},  // a column is the same bet
    {"six_line", 6, 1, 5},
    {"corner", 4, 1, 8},
    {"street", 3, 1, 11},
    {"split", 2, 1, 17},
    {"straight", 1, 1, 35},
}};
inline constexpr unsigned kAllBets = (1u << kBets.size()) - 1;

// The index of a bet in kBets by its name, or kBets.size().
constexpr std::size_t bet_index(std::string_view name)
{
    std::size_t b = 0;
    while (b < kBets.size() && name != kBets[b].name) {
        ++b;
    }
    return b;
}

// Balances a computation may take unless told otherwise: the value
// iteration costs about n * n / 2 steps a sweep, and the policy's equations
// take at most kMaxSolveEntries entries however many there are.
inline constexpr std::int64_t kDefaultMaxBalances = 20'000;

// Amounts in cents.
struct Settings {
    std::int64_t unit = 100;
    std::vector<std::int64_t> chips;  // where given, a stake is any sum of them
    std::int64_t initial = 0, goal = 0, max_loss = 0;
    std::optional<std::int64_t> table_max;
    int pockets = 37;  // 38 with a double zero; 36 for a fair wheel without one
    unsigned bets = kAllBets;
    std::int64_t max_balances = kDefaultMaxBalances;
};

struct Choice {
    int kind = -1;           // index into kBets; -1: no stake allowed
    std::int64_t stake = 0;  // in all, over the bet's parts
};

struct Result {
    double chance = 0;
    double final_balance = 0;   // expected, in cents
    double spins = 0;           // expected
    std::int64_t grid = 0;      // cents a grid unit
    std::int64_t start = 0;     // the initial balance's index
    std::int64_t balances = 0;  // n: balances below the goal
    std::vector<Choice> policy;
    int sweeps = 0;  // of the value iteration
    int rounds = 0;  // of the policy iteration
};

// The grid and the stakes it allows.
class Table {
  public:
    explicit Table(const Settings &set) : grid_(grid_of(set)), min_parts_(min_parts_of(set))
    {
        if (grid_ <= 0) {
            throw OddsError("the stakes need a unit above 0");
        }
        floor_room_ = set.max_loss >= 0 ? set.max_loss / grid_ : -1;
        const std::int64_t goal_units =
            set.goal <= 0 ? 0 : set.goal / grid_ + (set.goal % grid_ != 0 ? 1 : 0);
        won_at_start_ = goal_units == 0;
        if (won_at_start_ || floor_room_ < 0) {
            return;
        }
        n_ = floor_room_ + goal_units;
        if (n_ > set.max_balances) {
            throw OddsError("the best chance of these settings needs " + std::to_string(n_) +
                            " balances, more than " + std::to_string(set.max_balances) +
                            "; use a larger unit");
        }
        max_stake_ = n_;
        if (set.table_max) {
            max_stake_ = std::min(max_stake_, std::max<std::int64_t>(*set.table_max / grid_, 0));
        }
        if (!set.chips.empty()) {
            // Sums of chips, as multiples of the grid.
            allowed_.assign(static_cast<std::size_t>(max_stake_) + 1, 0);
            allowed_[0] = 1;
            for (std::int64_t k = 1; k <= max_stake_; ++k) {
                for (const std::int64_t c : set.chips) {
                    const std::int64_t u = c / grid_;
                    if (u <= k && allowed_[k - u]) {
                        allowed_[k] = 1;
                        break;
                    }
                }
            }
            allowed_[0] = 0;
            next_.assign(static_cast<std::size_t>(max_stake_) + 2, max_stake_ + 1);
            for (std::int64_t k = max_stake_; k >= 1; --k) {
                next_[k] = allowed_[k] ? k : next_[k + 1];
            }
            min_stake_ = max_stake_ >= 1 ? next_[1] : 1;
        }
        else {
            min_stake_ = 1;
        }
    }

    std::int64_t grid() const { return grid_; }
    std::int64_t start() const { return floor_room_; }
    std::int64_t n() const { return n_; }
    bool won_at_start() const { return won_at_start_; }
    // Can the balance i bet at all?
    bool live(std::int64_t i) const
    {
        return min_parts_ > 0 && min_stake_ <= max_stake_ && min_parts_ * min_stake_ <= i;
    }
    bool allowed(std::int64_t k) const { return allowed_.empty() || allowed_[k] != 0; }
    // The smallest allowed stake from k on, or above the maximum.
    std::int64_t next_allowed(std::int64_t k) const
    {
        if (allowed_.empty() || k > max_stake_) {
            return k;
        }
        return next_[k];
    }
    std::int64_t max_stake() const { return max_stake_; }
    bool chips() const { return !allowed_.empty(); }

  private:
    // A balance can bet if the smallest stake of some bet fits it: 0 with no bet.
    static std::int64_t min_parts_of(const Settings &set)
    {
        std::int64_t parts = 0;
        for (std::size_t b = 0; b < kBets.size(); ++b) {
            if ((set.bets & (1u << b)) != 0 && (parts == 0 || kBets[b].parts < parts)) {
                parts = kBets[b].parts;
            }
        }
        return parts;
    }

    static std::int64_t grid_of(const Settings &set)
    {
        if (set.chips.empty()) {
            return set.unit;
        }
        std::int64_t g = 0;
        for (const std::int64_t c : set.chips) {
            g = std::gcd(g, c);
        }
        return g;
    }

    std::int64_t grid_ = 0, min_parts_ = 1, floor_room_ = 0, n_ = 0, max_stake_ = 0, min_stake_ = 1;
    bool won_at_start_ = false;
    std::vector<char> allowed_;       // by stake, with chips only
    std::vector<std::int64_t> next_;  // by stake, with chips only
};

class Solver {
  public:
    Solver(const Settings &set, const Table &t) : t_(t), n_(t.n())
    {
        for (std::size_t b = 0; b < kBets.size(); ++b) {
            if ((set.bets & (1u << b)) != 0) {
                const double pockets = set.pockets;
                kinds_.push_back({static_cast<int>(b), kBets[b].net, kBets[b].parts,
                                  kBets[b].pockets / pockets,
                                  (pockets - kBets[b].pockets) / pockets});
            }
        }
    }

    // The best value at balance i against v, and its choice.
    double best(std::int64_t i, const std::vector<double> &v, Choice &choice) const
    {
        double top = -1.0;
        for (const Kind &b : kinds_) {
            // k is one part's stake: the table maximum holds for each part.
            const std::int64_t cap = std::min(i / b.parts, t_.max_stake());
            const std::int64_t reach = (n_ - i + b.net - 1) / b.net;  // just reaches the goal
            const std::int64_t kg = t_.next_allowed(reach);
            if (kg <= cap) {
                consider(b.p + b.q * v[i - b.parts * kg], b.index, b.parts * kg, top, choice);
            }
            for (std::int64_t k = std::min(cap, reach - 1); k >= 1; --k) {
                if (t_.allowed(k)) {
                    consider(b.p * v[i + b.net * k] + b.q * v[i - b.parts * k], b.index,
                             b.parts * k, top, choice);
                }
            }
        }
        return top;
    }

    double value(std::int64_t i, const Choice &c, const std::vector<double> &v) const
    {
        const Kind &b = kind(c.kind);
        const std::int64_t win = std::min(n_, i + b.net * (c.stake / b.parts));
        return b.p * v[win] + b.q * v[i - c.stake];
    }

    Move move(std::int64_t i, const Choice &c) const
    {
        if (c.kind < 0) {
            return Move{};
        }
        const Kind &b = kind(c.kind);
        return Move{true, b.p, i + b.net * (c.stake / b.parts), i - c.stake};
    }

  private:
    struct Kind {
        int index;
        std::int64_t net, parts;
        double p, q;
    };

    static constexpr double kTie = 64 * std::numeric_limits<double>::epsilon();

    static void consider(double value, int kind, std::int64_t stake, double &top, Choice &choice)
    {
        if (value > top + kTie * top) {
            top = value;
            choice = Choice{kind, stake};
        }
    }

    const Kind &kind(int index) const
    {
        for (const Kind &b : kinds_) {
            if (b.index == index) {
                return b;
            }
        }
        return kinds_.front();
    }

    const Table &t_;
    std::int64_t n_;
    std::vector<Kind> kinds_;
};

// Sweeps of the value iteration before the policy iteration takes over. A
// sweep tries every bet and stake at every balance, as a round does, and
// more sweeps save fewer rounds than they cost: at 2500 balances 8 sweeps
// and 14 rounds take half the time of 48 sweeps and 4 rounds.
inline constexpr int kMaxSweeps = 8;
inline constexpr double kSweepsDone = 1e-9;  // largest rise that ends them early
inline constexpr int kMaxRounds = 500;

// `check(fraction)` is called now and then with a rough share of the work
// done and may throw to give up.
template <class Check>
Result best_possible(const Settings &set, Check &&check)
{
    const Table t(set);
    Result r;
    r.grid = t.grid();
    r.start = t.start();
    r.balances = t.n();
    if (t.won_at_start()) {
        r.chance = 1.0;
        r.final_balance = static_cast<double>(set.initial);
        return r;
    }
    if (t.start() < 0 || !t.live(t.start())) {
        r.final_balance = static_cast<double>(set.initial);
        return r;
    }
    const std::int64_t n = t.n();
    const Solver s(set, t);
    std::vector<double> v(static_cast<std::size_t>(n) + 1, 0.0);
    v[n] = 1.0;
    r.policy.assign(static_cast<std::size_t>(n), Choice{});
    double progress = 0.0;
    // Gauss-Seidel from the top: a win's balance is already this sweep's.
    for (r.sweeps = 1; r.sweeps <= kMaxSweeps; ++r.sweeps) {
        double rise = 0;
        for (std::int64_t i = n - 1; i >= 0; --i) {
            if ((i & 63) == 0) {
                check(progress);
            }
            if (!t.live(i)) {
                continue;
            }
            const double x = s.best(i, v, r.policy[i]);
            if (x > v[i]) {
                rise = std::max(rise, x - v[i]);
                v[i] = x;
            }
        }
        progress = 0.5 * r.sweeps / kMaxSweeps;
        if (rise < kSweepsDone) {
            break;
        }
    }
    progress = 0.5;
    std::vector<Move> moves(static_cast<std::size_t>(n));
    auto solve_current = [&] {
        for (std::int64_t i = 0; i < n; ++i) {
            moves[i] = s.move(i, r.policy[i]);
        }
        return solve_policy(moves, [&] { check(progress); });
    };
    PolicyFigures f = solve_current();
    for (r.rounds = 1;; ++r.rounds) {
        bool improved = false;
        Choice c;
        for (std::int64_t i = 0; i < n; ++i) {
            if ((i & 63) == 0) {
                check(progress);
            }
            if (!moves[i].live) {
                continue;
            }
            const double now = s.value(i, r.policy[i], f.goal);
            if (s.best(i, f.goal, c) > now * (1 + 64 * std::numeric_limits<double>::epsilon())) {
                r.policy[i] = c;
                improved = true;
            }
        }
        if (!improved) {
            break;
        }
        if (r.rounds == kMaxRounds) {
            throw OddsError("the best policy did not settle in " + std::to_string(kMaxRounds) +
                            " rounds");
        }
        progress = 1.0 - 0.5 / (r.rounds + 1);
        f = solve_current();
    }
    const std::int64_t i0 = t.start();
    r.chance = f.goal[i0];
    r.spins = f.spins[i0];
    r.final_balance = static_cast<double>(set.initial) +
                      (f.balance[i0] - static_cast<double>(i0)) * static_cast<double>(t.grid());
    return r;
}

inline Result best_possible(const Settings &set)
{
    return best_possible(set, [](double) {});
}

}  // namespace quillon::odds::best
