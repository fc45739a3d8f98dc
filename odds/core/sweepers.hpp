// The sweep of one peak level, row by row of losses and cell by cell of
// wins (see level_sweep.hpp): Sweeper on the simulator's own progression of
// native amounts, a cell holding every double of its nominal stake met, and
// WholeSweeper in whole cents where the grid is exact.
#pragma once

#include "odds/core/budget.hpp"
#include "odds/core/exact_odds.hpp"
#include "odds/core/grid.hpp"
#include "odds/core/stake_runs.hpp"
#include "odds/core/tally.hpp"
#include "rules/amount.hpp"
#include "rules/progression.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillon::odds {
namespace sweep {

// Doubles one row of the sweep may hold: a unit not exact in binary gives a
// row more doubles of its stakes the deeper it lies, and each thread holds
// two rows (8 bytes a double) and a few runs of one cell, so 15 threads
// stay well under 1 GB.
inline constexpr std::size_t kMaxRowDoubles = 2'000'000;

inline Amount stake_amount(std::uint64_t bits, bool is_int)
{
    if (is_int) {
        return Amount::integer(static_cast<std::int64_t>(bits));
    }
    return Amount::real(double_of(bits));
}

// Row L of a level: the states reached by loss from row L-1, cell by cell
// from W = w0 on, each cell a run of its stake's doubles (stake_runs.hpp).
struct Row {
    struct Cell {
        std::uint64_t base = 0;         // the bits of the run's first double
        std::uint32_t at = 0, len = 0;  // into mass; none when len is 0
        double factor = 1.0;            // of the chances there (StakeRun)
        Amount balance;
        std::int64_t cents = 0;  // the nominal balance
    };
    std::size_t w0 = 0;
    std::vector<Cell> cells;
    Masses mass;

    void clear()
    {
        w0 = 0;
        cells.clear();
        mass.clear();
    }
    const Cell *find(std::size_t w) const
    {
        if (w < w0 || w - w0 >= cells.size() || cells[w - w0].len == 0) {
            return nullptr;
        }
        return &cells[w - w0];
    }
    StakeRun run(const Cell &c) const
    {
        return StakeRun{c.base, mass.data() + c.at, c.len, c.factor};
    }
    // Opens the cell of W, after every cell opened so far.
    Cell &open(std::size_t w, const Amount &balance, std::int64_t cents)
    {
        if (cells.empty()) {
            w0 = w;
        }
        cells.resize(w - w0 + 1);
        return cells.back() = Cell{0, 0, 0, 1.0, balance, cents};
    }
};

// A way out of a level to a higher one.
struct Exit {
    std::size_t level;  // its index
    double chance;
    double spins;  // the chance times the spins from the entry, summed
};

// What one level hands to the combination. A state of the level is met
// after exactly L + W spins since the entry (every loss and every win below
// the peak is a spin), so the sums of the second moment of the spins need
// no more than each state's chance.
struct LevelResult {
    Tally tally;              // the exits counted in its leave only
    std::vector<Exit> exits;  // by level index
    double return_spins = 0;  // the chance of returning to the entry times the spins
    std::uint64_t states = 0;
    std::uint64_t work = 0;  // what the budget counts (kRunStates)
    std::uint64_t cells = 0;
};

// The exits a level's sweep reached, in the order of their levels.
inline void collect_exits(LevelResult &r, std::size_t first_exit, const std::vector<double> &mass,
                          const std::vector<double> &spins, const std::vector<std::uint8_t> &hit)
{
    for (std::size_t i = 0; i < mass.size(); ++i) {
        if (hit[i]) {
            r.exits.push_back(Exit{first_exit + i, mass[i], spins[i]});
        }
    }
}

// What the budget of states counts off whole cents: a cell's doubles are
// swept as one run, a few instructions a double, and each step of a run
// goes through the simulator's own arithmetic, tens of times the work of a
// whole-cents state; so a run counts as kRunStates states and kDoubleStates
// more for every kDoubles doubles it spans. A double takes about a tenth of
// a state; it counts for twice that, as where the doubles are many an
// estimate of the same settings is quick for the work, and the default
// budget then refuses what the estimate does sooner.
inline constexpr std::uint64_t kRunStates = 24;
inline constexpr std::uint64_t kDoubleStates = 1, kDoubles = 5;

// Whether the drift of a stake decides nothing: then every double of a
// cell's stake leads to the same cells and ends, and a cell is one state.
// Each balance is whole cents and rounded at every step; a stake drifts by
// far less than a cent, so every rounding lands on the nominal cents
// whichever double it started from. What a drift can decide is the loop
// test `balance >= (initial_balance - max_loss) + bet_amount` where the two
// sides are nominally equal. Every balance less its stake is p0 modulo the
// step (balances move by multiples of half a stake, stakes are multiples of
// the step's double), so when the floor lies at least half a cent away from
// all such values, no test of the run is a tie.
inline bool drift_decides_nothing(const RunSettings<NativeArith> &set, const Grid &g)
{
    const double floor = NativeArith::sub(set.initial_balance, set.max_loss).as_double() * 100.0;
    if (g.whole || !(std::fabs(floor) < static_cast<double>(kCentsLimit))) {
        return false;
    }
    const auto step = static_cast<double>(g.step);
    double x = std::fmod(floor - static_cast<double>(g.p0), step);
    if (x < 0) {
        x += step;
    }
    return std::min(x, step - x) >= 0.5;
}

// Where the drift of the stake decides nothing, every state of a run is its
// nominal cell: each rounded balance is the cell's cents, a cell's doubles
// of the stake lead to the same cells and ends, and every test is the
// nominal one, but for the limits as whole cents:
//     balance >= (initial_balance - max_loss) + bet_amount
//         as b - s >= ceil(100 * floor): no b - s lies within half a cent of it
//     balance < initial_balance + goal
//         as b < the least cents whose double reaches the goal
//     balance != initial_balance (the live run's loss rule)
//         as b != the initial balance's cents, where it is a cent value
// So the sweep runs in whole cents (WholeSweeper), as it does where the
// grid is whole, when the drift stays far below a hundredth of a cent: a
// level's stake takes at most 3X/(2d) + 2 steps from d, X the largest stake
// the loss limit lets through, each rounded by at most X * 2^-53. The live
// run's table maximum compares half of the unrounded stake, which a drift
// can decide: with one, the doubles are swept. Sets g.cents and the limits
// of g.rules and g.ends where it does.
inline void in_cents_where_drift_decides_nothing(const RunSettings<NativeArith> &set, Grid &g)
{
    if (g.cents || g.ends.has_max || !drift_decides_nothing(set, g)) {
        return;
    }
    const double floor =
        std::ceil(NativeArith::sub(set.initial_balance, set.max_loss).as_double() * 100.0);
    const double goal = NativeArith::add(set.initial_balance, set.goal).as_double();
    const double limit = static_cast<double>(kCentsLimit) / 4;
    if (!(std::fabs(floor) < limit) || !(std::fabs(goal * 100.0) < limit)) {
        return;
    }
    auto goal_at = static_cast<std::int64_t>(std::ceil(goal * 100.0)) - 2;
    while (static_cast<double>(goal_at) / 100.0 < goal) {
        ++goal_at;
    }
    const auto floor_at = static_cast<std::int64_t>(floor);
    const double largest = static_cast<double>(goal_at - floor_at) / 100.0;
    const double d = static_cast<double>(g.rules.d) / 100.0;
    const double drift = (1.5 * largest / d + 2.0) * largest * 0x1p-53;
    if (!(largest > 0) || !(drift < 1e-6)) {
        return;
    }
    g.rules.floor = floor_at;
    g.rules.goal_at = goal_at;
    const auto initial = exact_cents(set.initial_balance);
    g.ends.initial = initial ? *initial : std::numeric_limits<std::int64_t>::min();
    g.cents = true;
}

// The most the doubles of one cell's stake may differ by to be merged: far
// below the half cent of drift_decides_nothing, and far above the rounding
// of the few thousand sums that make a stake.
inline constexpr double kMergeSpread = 1e-6;

// What a level's states do spin by spin since its entry, up to a horizon
// of spins: the length of a run is made of these (length_sweep.hpp).
struct LevelProfile {
    struct ExitAt {
        std::size_t level;  // its index
        std::size_t spins;  // since the entry
        double chance;
    };
    std::vector<double> occupied;  // [t]: chance of a live state of the level after t spins
    std::vector<double> ended;     // [t]: chance of the run ending after t spins
    std::vector<double> returned;  // [t]: chance of being back at the entry after t spins
    std::vector<ExitAt> exits;     // by the spins, then as met

    void open(std::size_t horizon)
    {
        occupied.assign(horizon + 2, 0.0);
        ended.assign(horizon + 2, 0.0);
        returned.assign(horizon + 2, 0.0);
        exits.clear();
    }
    void exit(std::size_t level, std::size_t spins, double chance)
    {
        if (!exits.empty() && exits.back().level == level && exits.back().spins == spins) {
            exits.back().chance += chance;
            return;
        }
        exits.push_back(ExitAt{level, spins, chance});
    }
};

// Model: RunModel, or a model of the same steps with its own stop test and
// end classes (live_sweep.hpp).
//
// Every double of a cell's stake is its own state, and each goes through
// the model's own steps; a cell's doubles are handled as one run because
// every step and test is monotone in the stake: the cent roundings of the
// balance, x + c for the stake, the loop test, the stop test and the end
// classes. So where the first and the last double of a run agree (the same
// balances after a loss and after a win, the same branch), every double
// between them does, and a test that splits the run (the loop test where
// it is a tie in cents) splits it once, found by bisection.
template <class Model>
struct Sweeper {
    Model &m;
    const Grid &g;
    Control &ctl;
    double p = 0, q = 0;
    bool merge = false;  // drift_decides_nothing: a cell is one state
    // When set, the level's profile is recorded up to `horizon` spins, and
    // the states beyond it are left out: the tally is then not the level's.
    LevelProfile *profile = nullptr;
    std::size_t horizon = 0;
    Row in, out;
    // Runs moved double by double: a loss's before it joins the row, and
    // the win's into the next cell (carry), and the one before it.
    Masses cur, carry, carry_moved;
    std::vector<double> exit_mass, exit_spins;
    std::vector<std::uint8_t> exit_hit;
    std::uint64_t pending = 0;  // states not yet published
    // When below the maximum, the sweep stops after the row where its work
    // passes it, and the result holds what was swept: a probe.
    std::uint64_t work_limit = std::numeric_limits<std::uint64_t>::max();

    Sweeper(Model &model, const Grid &grid, Control &control, double p_win, bool merge_cells,
            std::size_t horizon_spins = 0)
        : m(model), g(grid), ctl(control), p(p_win), q(1.0 - p_win), merge(merge_cells),
          horizon(horizon_spins)
    {
        NativeArith a;
        const Amount &u = m.base_unit();
        up_ = a.round(a.mul(4, u)).as_double();
        down_ = -a.round(a.mul(2, u)).as_double();
    }

    // Sweeps the level of `entry` (peak p_c cents); exits go to levels
    // first_exit and above.
    LevelResult level(const State &entry, std::int64_t p_c, std::size_t first_exit)
    {
        LevelResult r;
        const StakeKey entry_key = RunModel::key(entry);
        exit_mass.assign(g.levels - std::min(first_exit, g.levels), 0.0);
        exit_spins.assign(exit_mass.size(), 0.0);
        exit_hit.assign(exit_mass.size(), 0);
        const bool int_stakes = entry.bet_amount.is_int();
        auto stake_bits = [&](const Amount &a) {
            if (a.is_int() != int_stakes || !(a.as_double() > 0)) {
                throw OffGrid{};
            }
            return amount_bits(a);
        };
        auto with_stake = [&](const State &s, std::uint64_t bits) {
            return State{s.balance, s.last_balance, stake_amount(bits, int_stakes)};
        };
        in.clear();
        {
            Row::Cell &c = in.open(0, entry.balance, p_c);
            double *first = in.mass.room(1);
            *first = 1.0;
            in.mass.commit(1);
            c.base = stake_bits(entry.bet_amount);
            c.len = 1;
        }
        // Sums kept in a local: stores of chances could alias members.
        Tally t;
        double return_spins = 0;
        std::size_t at = 0;  // the spins since the entry after the cell's own
        if (profile != nullptr) {
            profile->open(horizon);
        }
        auto end_as = [&](int outcome, double balance, double w) {
            t.add_end(w, outcome, balance);
            if (profile != nullptr) {
                profile->ended[at] += w;
            }
        };
        // Ends the doubles [from, to) of the run r that the step from `s`
        // made, class by class.
        auto end_run = [&](const State &s, const StakeRun &r, std::size_t from, std::size_t to) {
            while (from < to) {
                const int o = m.outcome(with_stake(s, r.base + from));
                std::size_t stop = to;
                if (m.outcome(with_stake(s, r.base + to - 1)) != o) {
                    stop = first_failing(from + 1, to - 1, [&](std::size_t i) {
                        return m.outcome(with_stake(s, r.base + i)) == o;
                    });
                }
                end_as(o, Model::balance(s), run_total(r.mass + from, stop - from, r.factor).mass);
                from = stop;
            }
        };
        // The run r that the step from `s` made, its doubles that fail the
        // stop test ended and those no chance reached at either end left
        // out: what stays of it (len 0 where nothing does).
        auto keep_live = [&](const State &s, StakeRun r) {
            std::size_t live = r.len;
            if (!m.live(with_stake(s, r.base + r.len - 1))) {
                live = m.live(with_stake(s, r.base))
                           ? first_failing(
                                 1, r.len - 1,
                                 [&](std::size_t i) { return m.live(with_stake(s, r.base + i)); })
                           : 0;
                end_run(s, r, live, r.len);
            }
            std::size_t lead = 0;
            while (lead < live && r.chance(lead) == 0.0) {
                ++lead;
            }
            while (live > lead && r.chance(live - 1) == 0.0) {
                --live;
            }
            return StakeRun{r.base + lead, r.mass + lead, live - lead, r.factor};
        };
        // Where a run of the row's cells lies: its chances are the cell's
        // own, in `out`, read with the factor of the step (a step that moves
        // its doubles alike), or moved double by double into a buffer of
        // their own with the factor applied.
        struct Held {
            std::uint64_t base = 0;
            std::size_t at = 0, len = 0;
            double factor = 1.0;
            bool in_row = true;  // in out.mass, else in carry
        };
        for (std::int64_t row = 0; !in.cells.empty() && r.work <= work_limit; ++row) {
            out.clear();
            carry.clear();
            Held won_in;  // the run won into the next cell: none when len is 0
            Amount carry_balance;
            std::int64_t carry_cents = 0;
            std::uint64_t row_states = 0, row_work = 0;
            for (std::size_t w = in.w0; w < in.w0 + in.cells.size() || won_in.len != 0; ++w) {
                const Row::Cell *lost_in = in.find(w);
                if (lost_in == nullptr && won_in.len == 0) {
                    continue;
                }
                const std::int64_t stake_c = g.rules.stake_after(row, static_cast<std::int64_t>(w));
                if (stake_c <= 0) {
                    throw OffGrid{};
                }
                // The cell's balance, the same whichever way it was reached.
                const Amount balance = lost_in ? lost_in->balance : carry_balance;
                const std::int64_t b_c = lost_in ? lost_in->cents : carry_cents;
                if (lost_in && won_in.len != 0 &&
                    (!same_amount(balance, carry_balance) || b_c != carry_cents)) {
                    throw OffGrid{};
                }
                // The cell's doubles: those lost into it and those won into
                // it, written once, after the row's runs so far.
                const StakeRun lost_run = lost_in != nullptr ? in.run(*lost_in) : StakeRun{};
                std::uint64_t lo = lost_run.len != 0 ? lost_run.base : won_in.base;
                std::uint64_t hi = lost_run.base + lost_run.len;
                if (won_in.len != 0) {
                    lo = std::min(lo, won_in.base);
                    hi = std::max(hi, won_in.base + won_in.len);
                }
                if (hi - lo > kMaxRowDoubles) {
                    throw OffGrid{};  // not one stake's drift
                }
                const std::size_t here_at = out.mass.size();
                double *here_mass = out.mass.room(hi - lo);
                const StakeRun won_run =
                    won_in.len == 0
                        ? StakeRun{}
                        : StakeRun{won_in.base,
                                   (won_in.in_row ? out.mass.data() : carry.data()) + won_in.at,
                                   won_in.len, won_in.factor};
                const RunTotal sum = merge_runs(here_mass, lo, hi - lo, lost_run, won_run);
                StakeRun here{lo, here_mass, hi - lo};
                if (int_stakes && here.len > 1) {
                    throw OffGrid{};  // an int stake has one value a cell
                }
                std::uint64_t met = sum.met;
                const double total = sum.mass;
                if (merge && here.len > 1 &&
                    double_of(here.base + here.len - 1) - double_of(here.base) < kMergeSpread) {
                    // The doubles behave alike: the smallest stands for all.
                    here_mass[0] = total;
                    here.len = 1;
                    met = 1;
                }
                out.mass.commit(here.len);
                at = static_cast<std::size_t>(row) + w + 1;
                // The nominal balances after a loss and after a win.
                const CentsStake nominal{b_c, p_c, stake_c};
                const std::int64_t lost_c = g.rules.lose(nominal).balance;
                const std::int64_t won_c = g.rules.win(nominal).balance;
                const double stake_f = static_cast<double>(stake_c) / 100.0;
                const double lost_f = static_cast<double>(lost_c) / 100.0;
                const double won_f = static_cast<double>(won_c) / 100.0;
                // Spins since the entry at this cell, and with its own.
                const double spun = static_cast<double>(row) + static_cast<double>(w);
                const double spun_after = spun + 1.0;
                won_in.len = 0;
                if (profile != nullptr) {
                    if (at > horizon + 1) {
                        continue;  // beyond the horizon: left out, with what follows
                    }
                    profile->occupied[at - 1] += total;
                }
                const std::uint64_t last = here.base + here.len - 1;
                const Amount low = stake_amount(here.base, int_stakes);
                const Amount high = stake_amount(last, int_stakes);
                if (!near_cents(low, stake_c, stake_f) || !near_cents(high, stake_c, stake_f)) {
                    throw OffGrid{};
                }
                row_states += met;
                row_work += kRunStates + kDoubleStates * here.len / kDoubles;
                ++r.cells;
                t.spins += total;
                t.spins_sq += total * (spun + spun_after);
                const auto [lost, won] = m.next_both(State{balance, entry.last_balance, low});
                // With a stake of an even number of cents, no rounding of a
                // step can tell the run's doubles apart: each is within a
                // hundredth of a cent of the stake, and every balance they
                // lead to lies a whole cent from a half. Otherwise (a win of
                // a half cent) the last double's steps are taken as well.
                const bool steps_alike = here.len == 1 || stake_c % 2 == 0;
                const auto [lost_hi, won_hi] =
                    steps_alike ? std::pair<State, State>{lost, won}
                                : m.next_both(State{balance, entry.last_balance, high});
                // The balances and peaks are the same along the run: the
                // steps to them are monotone in the stake.
                if (!same_amount(lost.balance, lost_hi.balance) ||
                    !same_amount(won.balance, won_hi.balance) ||
                    !same_amount(won.last_balance, won_hi.last_balance)) {
                    throw OffGrid{};
                }
                // The cell's run after the step x -> x + c of a branch of
                // chance f, as the steps of the run make it, held in `to`
                // where it moves double by double.
                auto moved = [&](const State &first, const State &final, double c, double f,
                                 Masses &to) {
                    here.mass = out.mass.data() + here_at;
                    if (here.len == 1) {
                        return std::pair{StakeRun{stake_bits(first.bet_amount), here.mass, 1, f},
                                         Held{stake_bits(first.bet_amount), here_at, 1, f, true}};
                    }
                    if (int_stakes ||
                        bits_of(low.as_double() + c) != stake_bits(first.bet_amount) ||
                        (!steps_alike &&
                         bits_of(high.as_double() + c) != stake_bits(final.bet_amount))) {
                        throw OffGrid{};  // not a step of x + c
                    }
                    const std::uint64_t base = bits_of(low.as_double() + c);
                    if (moves_alike(here.base, here.len, c)) {
                        return std::pair{StakeRun{base, here.mass, here.len, f},
                                         Held{base, here_at, here.len, f, true}};
                    }
                    // Moved into a buffer apart from the row's, which it
                    // may reallocate while the run is read.
                    std::uint64_t moved_base = 0;
                    std::size_t len = 0;
                    to.clear();
                    const double *mass = move_run(here, c, f, to, &moved_base, &len);
                    to.commit(len);
                    if (&to == &carry_moved) {
                        return std::pair{StakeRun{moved_base, mass, len},
                                         Held{moved_base, 0, len, 1.0, false}};
                    }
                    // A loss's run stays in the row for the next row.
                    const std::size_t from = out.mass.size();
                    std::copy(mass, mass + len, out.mass.room(len));
                    out.mass.commit(len);
                    return std::pair{StakeRun{moved_base, out.mass.data() + from, len},
                                     Held{moved_base, from, len, 1.0, true}};
                };
                {
                    const auto [run, held] = moved(lost, lost_hi, up_, q, cur);
                    const StakeRun kept = keep_live(lost, run);
                    if (kept.len != 0) {
                        if (!is_cents(lost.balance, lost_c, lost_f)) {
                            throw OffGrid{};
                        }
                        Row::Cell &cell = out.open(w, lost.balance, lost_c);
                        cell.base = kept.base;
                        cell.at = static_cast<std::uint32_t>(held.at + (kept.base - held.base));
                        cell.len = static_cast<std::uint32_t>(kept.len);
                        cell.factor = held.factor;
                    }
                }
                const bool below = Model::same_level(won, entry) && !(Model::key(won) == entry_key);
                if (below) {
                    // A win below the peak: the stakes lowered along the run.
                    const auto [run, held] = moved(won, won_hi, down_, p, carry_moved);
                    const StakeRun kept = keep_live(won, run);
                    if (kept.len != 0) {
                        if (!is_cents(won.balance, won_c, won_f)) {
                            throw OffGrid{};
                        }
                        if (!held.in_row) {
                            std::swap(carry, carry_moved);
                        }
                        won_in = held;
                        won_in.at += kept.base - held.base;
                        won_in.base = kept.base;
                        won_in.len = kept.len;
                        carry_balance = won.balance;
                        carry_cents = won_c;
                    }
                    continue;
                }
                // At the peak or above the stake starts again: one state.
                if (!(Model::key(won) == Model::key(won_hi))) {
                    throw OffGrid{};
                }
                const double wp = total * p;
                if (!m.live(won)) {
                    end_as(m.outcome(won), Model::balance(won), wp);
                    continue;
                }
                if (!is_cents(won.balance, won_c, won_f)) {
                    throw OffGrid{};
                }
                if (Model::key(won) == entry_key) {
                    return_spins += wp * spun_after;
                    if (profile != nullptr) {
                        profile->returned[at] += wp;
                    }
                    continue;  // back at the entry: counts 0 and does not leave
                }
                const std::int64_t k = (won_c - g.p0) / g.step;
                if ((won_c - g.p0) % g.step != 0 || k < 0 ||
                    static_cast<std::size_t>(k) < first_exit ||
                    static_cast<std::size_t>(k) >= g.levels ||
                    !same_amount(won.last_balance, peak_amount(g, static_cast<std::size_t>(k))) ||
                    !same_amount(won.balance, won.last_balance) ||
                    !same_amount(won.bet_amount, entry.bet_amount)) {
                    throw OffGrid{};
                }
                const std::size_t i = static_cast<std::size_t>(k) - first_exit;
                exit_mass[i] += wp;
                exit_spins[i] += wp * spun_after;
                exit_hit[i] = 1;
                if (profile != nullptr) {
                    profile->exit(static_cast<std::size_t>(k), at, wp);
                }
                t.leave += wp;
            }
            r.states += row_states;
            r.work += row_work;
            ctl.add_states(pending, row_work);
            if (out.mass.size() > kMaxRowDoubles) {
                throw OddsError("the exact odds of these settings hold more than " +
                                std::to_string(kMaxRowDoubles) +
                                " doubles of the stakes of one row at once; " + ctl.advice);
            }
            std::swap(in, out);
        }
        ctl.publish(pending);
        r.tally = t;
        r.return_spins = return_spins;
        collect_exits(r, first_exit, exit_mass, exit_spins, exit_hit);
        return r;
    }

  private:
    double up_ = 0, down_ = 0;  // a loss's and a win's step of the stake
};

// The cells [w, to) of row L of a whole-cents level (WholeSweeper below)
// where every chance goes on to its loss (into `out`) and its win (into the
// next cell), summed in the order of the cells; `occupied`, where not null,
// gets each cell's chance by the spins since the entry. Not inlined: in the
// sweep the compiler kept the two sums in memory, a store and a load in
// every cell.
struct Stretch {
    double spins, spins_sq, carry;  // as before the first cell, then after the last
    std::uint64_t met;              // the states among the cells
};

#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline Stretch
sweep_stretch(Stretch s, const double *in, double *out, std::size_t w, std::size_t to,
              std::int64_t row, double p, double q, double *occupied)
{
    double sum = s.spins, sum_sq = s.spins_sq, c = s.carry;
    // 2 * spun + 1, spun = L + W the spins since the entry at the cell
    double odd = 2.0 * (static_cast<double>(row) + static_cast<double>(w)) + 1.0;
    std::uint64_t met = 0;
    for (; w < to; ++w) {
        const double m = in[w] + c;
        met += m > 0.0 ? 1 : 0;
        if (occupied != nullptr) {
            occupied[static_cast<std::size_t>(row) + w] += m;
        }
        sum += m;
        sum_sq += m * odd;
        odd += 2.0;
        out[w] = m * q;
        c = m * p;
    }
    return Stretch{sum, sum_sq, c, met};
}

// The same sweep where the grid is exact (Grid::whole): whole cents, one
// state per cell, each row a dense array of chances by W (0 where no run
// comes). Each step is the simulator's in cents (CentsRules, beside the
// progression it restates).
//
// A cell's balance follows from its place: 2*balance + stake^2/(2d) rises
// by 2d with a loss and by d/2 with a win below the peak, from 2P + d/2 at
// the entry, so with the stake d*k, k = 1 + 2L - W,
//   4*balance = 4P + d*(4L + W + 1 - k^2).
// Along a row the balance rises with W and the stake falls, so the cells
// whose loss stays live are the row's last ones and those whose win stays
// below the peak its first ones (each such win is live: it leaves more
// than the loss limit needs for a smaller stake). Between the two every
// cell does the same, its loss to the next row and its win to the next
// cell: that stretch, most of a row, runs without a test, and the few cells
// at its ends take every test as the run does.
class WholeSweeper {
  public:
    std::uint64_t pending = 0;        // states not yet published
    LevelProfile *profile = nullptr;  // as for Sweeper
    std::size_t horizon = 0;
    // As Sweeper's work_limit: a probe stops after the row that passes it.
    std::uint64_t work_limit = std::numeric_limits<std::uint64_t>::max();

    WholeSweeper(const Grid &grid, Control &control, double win, double loss)
        : g_(grid), ctl_(control), p_(win), q_(loss)
    {}

    // `returns`: a win landing on the peak is the entry again, not a level
    // of its own (false for an int peak, which the landing makes a double).
    LevelResult level(std::int64_t peak, std::size_t first_exit, bool returns)
    {
        return profile != nullptr ? sweep<true>(peak, first_exit, returns)
                                  : sweep<false>(peak, first_exit, returns);
    }

  private:
    template <bool Profiled>
    LevelResult sweep(std::int64_t peak, std::size_t first_exit, bool returns);

    const Grid &g_;
    Control &ctl_;
    double p_, q_;
    std::vector<double> rows_[2];  // a row's chances by W
    std::vector<double> exit_mass_, exit_spins_;
    std::vector<std::uint8_t> exit_hit_;
};

template <bool Profiled>
LevelResult WholeSweeper::sweep(std::int64_t peak, std::size_t first_exit, bool returns)
{
    LevelResult r;
    exit_mass_.assign(g_.levels - std::min(first_exit, g_.levels), 0.0);
    exit_spins_.assign(exit_mass_.size(), 0.0);
    exit_hit_.assign(exit_mass_.size(), 0);
    const CentsRules rules = g_.rules;
    const CentsEnds ends = g_.ends;
    const std::int64_t d = rules.d;
    if ((peak - g_.p0) % g_.step != 0) {
        throw OffGrid{};
    }
    const std::int64_t peak_index = (peak - g_.p0) / g_.step;
    const double p = p_, q = q_;
    // Sums kept in locals: stores into the rows could alias members.
    Tally t;
    double spins = 0, spins_sq = 0, return_spins = 0;
    std::size_t at = 0;  // the spins since the entry after the cell's own
    LevelProfile *const prof = profile;
    if constexpr (Profiled) {
        prof->open(horizon);
    }
    auto end = [&](const CentsStake &e, double w) {
        t.add_end(w, ends.outcome(rules, e.balance, e.bet_amount),
                  static_cast<double>(e.balance) / 100.0);
        if constexpr (Profiled) {
            prof->ended[at] += w;
        }
    };
    auto live = [&](const CentsStake &e) {
        return rules.within_limits(e.balance, e.bet_amount) && ends.within(e.bet_amount);
    };
    // The cell W of row L, by the balance's law above (d is even and
    // 4L + W + 1 - k^2 is too, so the quarter is whole).
    auto cell = [&](std::int64_t row, std::size_t w) {
        const auto wins = static_cast<std::int64_t>(w);
        const std::int64_t k = 1 + 2 * row - wins;
        return CentsStake{peak + d * (4 * row + wins + 1 - k * k) / 4, peak,
                          rules.stake_after(row, wins)};
    };
    // Two rows, in turn a row and the next; they keep their length from
    // level to level, as only [lo, hi) is read.
    if (rows_[0].empty()) {
        rows_[0].resize(1);
        rows_[1].resize(1);
    }
    int row_in = 0;
    rows_[0][0] = 1.0;
    std::size_t lo = 0, hi = 1;  // the row's cells with a chance lie in [lo, hi)
    // Where a row's wins begin to leave the level, as last found: it moves
    // a little from row to row.
    std::size_t win_leaves = 0;
    for (std::int64_t row = 0; lo < hi && r.work <= work_limit; ++row) {
        // A cell has a stake of d at least, so W <= 2L.
        const auto last_w = 2 * static_cast<std::size_t>(row);
        if (rows_[0].size() <= last_w) {
            for (std::vector<double> &v : rows_) {
                v.resize(std::max(last_w + 1, 2 * v.size()));
            }
        }
        double *const in = rows_[row_in].data();
        double *const out = rows_[1 - row_in].data();
        // Cells from W = cut on lie beyond the horizon: left out, with what follows.
        std::size_t cut = std::numeric_limits<std::size_t>::max();
        if constexpr (Profiled) {
            const auto r_u = static_cast<std::size_t>(row);
            cut = r_u <= horizon ? horizon - r_u + 1 : 0;
        }
        // Up to `to`, the first W whose win reaches the peak (at W = 2L,
        // stake d, every win does), a win stays below it.
        std::size_t to = lo;
        if (lo <= last_w) {
            auto win_leaves_at = [&](std::size_t w) {
                return rules.win(cell(row, w)).balance >= peak;
            };
            win_leaves = std::clamp(win_leaves, lo, last_w);
            while (win_leaves > lo && win_leaves_at(win_leaves - 1)) {
                --win_leaves;
            }
            while (win_leaves < last_w && !win_leaves_at(win_leaves)) {
                ++win_leaves;
            }
            to = std::min(win_leaves, cut);
            // Past the cells lost into the row, only a win comes in.
            for (std::size_t w = hi; w < to; ++w) {
                in[w] = 0;
            }
        }
        std::uint64_t row_states = 0;
        double carry = 0;  // won into the cell from the one before; 0: none
        std::size_t w = lo;
        // The first cells, whose loss ends the run. (x + 0 is x, so a
        // missing chance adds nothing, and a chance of 0 carries none.)
        // Along a row a cell is where the one before goes by a win below
        // the peak.
        for (CentsStake cw = cell(row, w); w < to; ++w, cw = rules.win(cw)) {
            const CentsStake lost = rules.lose(cw);
            if (live(lost)) {
                break;
            }
            const double m = in[w] + carry;
            out[w] = 0;
            carry = m * p;
            if (!(m > 0.0)) {
                continue;
            }
            at = static_cast<std::size_t>(row) + w + 1;
            if constexpr (Profiled) {
                prof->occupied[at - 1] += m;
            }
            ++row_states;
            const double spun = static_cast<double>(row) + static_cast<double>(w);
            spins += m;
            spins_sq += m * (2.0 * spun + 1.0);
            const double lp = m * q;
            if (lp > 0.0) {
                end(lost, lp);
            }
        }
        // From there to `to` every loss stays live too: each chance goes on
        // to its loss and its win, as the tests below would send it.
        if (w < to) {
            double *occupied = nullptr;
            if constexpr (Profiled) {
                occupied = prof->occupied.data();
            }
            const Stretch st = sweep_stretch(Stretch{spins, spins_sq, carry, 0}, in, out, w, to,
                                             row, p, q, occupied);
            spins = st.spins;
            spins_sq = st.spins_sq;
            carry = st.carry;
            row_states += st.met;
            w = to;
        }
        while ((w < hi || carry > 0.0) && w < cut) {
            // The last cells, with every test the run makes: most win a new
            // peak.
            const double m = (w < hi ? in[w] : 0.0) + carry;
            carry = 0;
            if (!(m > 0.0)) {
                out[w++] = 0;  // no state, or one whose chance underflowed
                continue;
            }
            at = static_cast<std::size_t>(row) + w + 1;
            if constexpr (Profiled) {
                prof->occupied[at - 1] += m;
            }
            const CentsStake here = cell(row, w);
            if (here.bet_amount <= 0) {
                throw OffGrid{};
            }
            ++row_states;
            // Spins since the entry at this cell, and with its own.
            const double spun = static_cast<double>(row) + static_cast<double>(w);
            spins += m;
            spins_sq += m * (2.0 * spun + 1.0);
            const CentsStake lost = rules.lose(here);
            // A chance that underflows to 0 is no state and adds nothing: no
            // run reaches it with a chance a double holds.
            const double lp = m * q;
            const bool kept = lp > 0.0 && live(lost);
            out[w] = kept ? lp : 0.0;
            if (!kept && lp > 0.0) {
                end(lost, lp);
            }
            const CentsStake won = rules.win(here);
            const double wp = m * p;
            if (!(wp > 0.0)) {
                // As for the loss.
            }
            else if (!live(won)) {
                end(won, wp);
            }
            else if (won.balance < peak) {
                carry = wp;
            }
            else if (won.balance == peak && returns) {
                return_spins += wp * (spun + 1.0);
                if constexpr (Profiled) {
                    prof->returned[at] += wp;
                }
            }
            else {
                // The level of the new peak by the law above: 4 * (won - P)
                // is d * (4L + W + 1 - k^2 + 2k).
                const auto wins = static_cast<std::int64_t>(w);
                const std::int64_t k = 1 + 2 * row - wins;
                const std::int64_t reached = peak_index + (4 * row + wins + 1 - k * k + 2 * k) / 2;
                if (reached * g_.step != won.balance - g_.p0 || reached < 0 ||
                    static_cast<std::size_t>(reached) < first_exit ||
                    static_cast<std::size_t>(reached) >= g_.levels) {
                    throw OffGrid{};
                }
                const std::size_t i = static_cast<std::size_t>(reached) - first_exit;
                exit_mass_[i] += wp;
                exit_spins_[i] += wp * (spun + 1.0);
                exit_hit_[i] = 1;
                if constexpr (Profiled) {
                    prof->exit(static_cast<std::size_t>(reached), at, wp);
                }
                t.leave += wp;
            }
            ++w;
        }
        std::size_t next_lo = lo, next_hi = w;
        while (next_lo < next_hi && out[next_lo] == 0.0) {
            ++next_lo;
        }
        while (next_hi > next_lo && out[next_hi - 1] == 0.0) {
            --next_hi;
        }
        r.states += row_states;
        r.work += row_states;
        ctl_.add_states(pending, row_states);
        row_in = 1 - row_in;
        lo = next_lo;
        hi = next_hi;
    }
    t.spins = spins;
    t.spins_sq = spins_sq;
    r.tally = t;
    r.return_spins = return_spins;
    ctl_.publish(pending);
    collect_exits(r, first_exit, exit_mass_, exit_spins_, exit_hit_);
    return r;
}

}  // namespace sweep

}  // namespace quillon::odds
