// The sweep of one peak level, row by row of losses and cell by cell of
// wins (see level_sweep.hpp): Sweeper on the simulator's own progression of
// native amounts, a cell holding every double of its nominal stake met, and
// WholeSweeper in whole cents where the grid is exact.
#pragma once

#include "odds/core/budget.hpp"
#include "odds/core/exact_odds.hpp"
#include "odds/core/grid.hpp"
#include "odds/core/tally.hpp"
#include "rules/amount.hpp"
#include "rules/progression.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillon::odds {
namespace sweep {

// States one row of the sweep may hold: a unit not exact in binary gives a
// row more doubles of its stakes the deeper it lies, and each thread holds
// two rows (16 bytes a state) and a few copies of one cell, so 15 threads
// stay well under 1 GB.
inline constexpr std::size_t kMaxRowStates = 1'000'000;

// A state of a cell: the stake's bits (all stakes of a run are of one kind
// and above 0, so the bits order them as their values) and its chance.
struct Variant {
    std::uint64_t stake;
    double mass;
};

inline Amount stake_amount(std::uint64_t bits, bool is_int)
{
    if (is_int) {
        return Amount::integer(static_cast<std::int64_t>(bits));
    }
    double f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return Amount::real(f);
}

// A growable array of cell states, written through plain pointers: a
// vector's own end pointer would be stored and loaded again around every
// state written, as a state's stores might alias it.
class Variants {
  public:
    std::size_t size() const { return size_; }
    const Variant *data() const { return data_.get(); }
    void clear() { size_ = 0; }
    // Room for n more after the used part; returns where that starts.
    Variant *room(std::size_t n)
    {
        if (size_ + n > capacity_) {
            const std::size_t capacity = std::max({size_ + n, 2 * capacity_, std::size_t{64}});
            std::unique_ptr<Variant[]> bigger(new Variant[capacity]);
            std::copy(data_.get(), data_.get() + size_, bigger.get());
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    // Everything up to `end`, from the last room(), is in use.
    void commit(const Variant *end) { size_ = static_cast<std::size_t>(end - data_.get()); }

  private:
    std::unique_ptr<Variant[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

// Adds a state to the sorted run [first, end), merging it with an equal stake.
inline void append_sorted(const Variant *first, Variant *&end, const Variant &v)
{
    if (end != first && !(end[-1].stake < v.stake)) {
        if (end[-1].stake != v.stake) {
            throw OffGrid{};  // out of order: not the grid's monotone steps
        }
        end[-1].mass += v.mass;
        return;
    }
    *end++ = v;
}

// Row L of a level: the states reached by loss from row L-1, cell by cell
// from W = w0 on.
struct Row {
    struct Cell {
        std::uint32_t begin = 0, end = 0;  // into vars; none when equal
        Amount balance;
        std::int64_t cents = 0;  // the nominal balance
    };
    std::size_t w0 = 0;
    std::vector<Cell> cells;
    Variants vars;

    void clear()
    {
        w0 = 0;
        cells.clear();
        vars.clear();
    }
    const Cell *find(std::size_t w) const
    {
        if (w < w0 || w - w0 >= cells.size() || cells[w - w0].begin == cells[w - w0].end) {
            return nullptr;
        }
        return &cells[w - w0];
    }
    // Opens the cell of W, after every cell opened so far.
    Cell &open(std::size_t w, const Amount &balance, std::int64_t cents)
    {
        if (cells.empty()) {
            w0 = w;
        }
        cells.resize(w - w0 + 1);
        const auto at = static_cast<std::uint32_t>(vars.size());
        return cells.back() = Cell{at, at, balance, cents};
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
};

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
template <class Model>
struct Sweeper {
    Model &m;
    const Grid &g;
    Control &ctl;
    double p = 0, q = 0;
    Row in, out;
    Variants cur, carry;
    std::vector<double> exit_mass, exit_spins;
    std::vector<std::uint8_t> exit_hit;
    std::uint64_t pending = 0;  // states not yet published
    bool merge = false;         // drift_decides_nothing: a cell is one state
    // When set, the level's profile is recorded up to `horizon` spins, and
    // the states beyond it are left out: the tally is then not the level's.
    LevelProfile *profile = nullptr;
    std::size_t horizon = 0;

    // Sweeps the level of `entry` (peak p_c cents); exits go to levels
    // first_exit and above.
    LevelResult level(const State &entry, std::int64_t p_c, std::size_t first_exit)
    {
        LevelResult r;
        const StakeKey entry_key = RunModel::key(entry);
        exit_mass.assign(g.levels - std::min(first_exit, g.levels), 0.0);
        exit_spins.assign(exit_mass.size(), 0.0);
        exit_hit.assign(exit_mass.size(), 0);
        in.clear();
        in.open(0, entry.balance, p_c);
        const bool int_stakes = entry.bet_amount.is_int();
        auto stake_bits = [&](const Amount &a) {
            if (a.is_int() != int_stakes || !(a.as_double() > 0)) {
                throw OffGrid{};
            }
            return amount_bits(a);
        };
        {
            Variant *first = in.vars.room(1);
            *first = Variant{stake_bits(entry.bet_amount), 1.0};
            in.vars.commit(first + 1);
        }
        in.cells.back().end = 1;
        // Sums kept in a local: stores of states could alias members.
        Tally t;
        double return_spins = 0;
        std::size_t at = 0;  // the spins since the entry after the cell's own
        if (profile != nullptr) {
            profile->open(horizon);
        }
        auto end = [&](const State &c, double w) {
            t.add_end(w, m.outcome(c), Model::balance(c));
            if (profile != nullptr) {
                profile->ended[at] += w;
            }
        };
        for (std::int64_t row = 0; !in.cells.empty(); ++row) {
            out.clear();
            carry.clear();
            Amount carry_balance;
            std::int64_t carry_cents = 0;
            std::uint64_t row_states = 0;
            for (std::size_t w = in.w0; w < in.w0 + in.cells.size() || carry.size() != 0; ++w) {
                const Row::Cell *lost_in = in.find(w);
                if (lost_in == nullptr && carry.size() == 0) {
                    continue;
                }
                const std::int64_t stake_c = g.rules.stake_after(row, static_cast<std::int64_t>(w));
                if (stake_c <= 0) {
                    throw OffGrid{};
                }
                // The cell's balance, the same whichever way it was reached.
                const Amount balance = lost_in ? lost_in->balance : carry_balance;
                const std::int64_t b_c = lost_in ? lost_in->cents : carry_cents;
                if (lost_in && carry.size() != 0 &&
                    (!same_amount(balance, carry_balance) || b_c != carry_cents)) {
                    throw OffGrid{};
                }
                // The cell's states: those lost into it and those won into it.
                cur.clear();
                const std::size_t lost_n = lost_in ? lost_in->end - lost_in->begin : 0;
                Variant *const cur_first = cur.room(lost_n + carry.size());
                Variant *cur_end = cur_first;
                {
                    const Variant *x = in.vars.data() + (lost_in ? lost_in->begin : 0);
                    const Variant *const x_end = x + lost_n;
                    const Variant *y = carry.data();
                    const Variant *const y_end = y + carry.size();
                    while (x != x_end || y != y_end) {
                        if (y == y_end || (x != x_end && !(y->stake < x->stake))) {
                            append_sorted(cur_first, cur_end, *x++);
                        }
                        else {
                            append_sorted(cur_first, cur_end, *y++);
                        }
                    }
                }
                if (merge && cur_end - cur_first > 1 &&
                    stake_amount(cur_end[-1].stake, int_stakes).as_double() -
                            stake_amount(cur_first->stake, int_stakes).as_double() <
                        kMergeSpread) {
                    // The doubles behave alike: the smallest stands for all.
                    double mass = 0.0;
                    for (const Variant *v = cur_first; v != cur_end; ++v) {
                        mass += v->mass;
                    }
                    cur_first->mass = mass;
                    cur_end = cur_first + 1;
                }
                cur.commit(cur_end);
                at = static_cast<std::size_t>(row) + w + 1;
                const auto n = static_cast<std::size_t>(cur_end - cur_first);
                carry.clear();
                Variant *const carry_first = carry.room(n);
                Variant *carry_end = carry_first;
                Variant *const loss_first = out.vars.room(n);
                Variant *loss_end = loss_first;
                Amount loss_balance;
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
                if (profile != nullptr) {
                    if (at > horizon + 1) {
                        continue;  // beyond the horizon: left out, with what follows
                    }
                    for (const Variant *v = cur_first; v != cur_end; ++v) {
                        profile->occupied[at - 1] += v->mass;
                    }
                }
                for (const Variant *v = cur_first; v != cur_end; ++v) {
                    const Amount stake = stake_amount(v->stake, int_stakes);
                    if (!near_cents(stake, stake_c, stake_f)) {
                        throw OffGrid{};
                    }
                    ++row_states;
                    t.spins += v->mass;
                    t.spins_sq += v->mass * (spun + spun_after);
                    const State s{balance, entry.last_balance, stake};
                    const auto [lost, won] = m.next_both(s);
                    const double wq = v->mass * q;
                    if (!m.live(lost)) {
                        end(lost, wq);
                    }
                    else {
                        if (loss_end == loss_first) {
                            if (!is_cents(lost.balance, lost_c, lost_f)) {
                                throw OffGrid{};
                            }
                            loss_balance = lost.balance;
                        }
                        else if (!same_amount(lost.balance, loss_balance)) {
                            throw OffGrid{};
                        }
                        append_sorted(loss_first, loss_end,
                                      Variant{stake_bits(lost.bet_amount), wq});
                    }
                    const double wp = v->mass * p;
                    if (!m.live(won)) {
                        end(won, wp);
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
                    if (!Model::same_level(won, entry)) {
                        const std::int64_t k = (won_c - g.p0) / g.step;
                        if ((won_c - g.p0) % g.step != 0 || k < 0 ||
                            static_cast<std::size_t>(k) < first_exit ||
                            static_cast<std::size_t>(k) >= g.levels ||
                            !same_amount(won.last_balance,
                                         peak_amount(g, static_cast<std::size_t>(k))) ||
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
                        continue;
                    }
                    if (carry_end == carry_first) {
                        carry_balance = won.balance;
                        carry_cents = won_c;
                    }
                    else if (!same_amount(won.balance, carry_balance)) {
                        throw OffGrid{};
                    }
                    append_sorted(carry_first, carry_end, Variant{stake_bits(won.bet_amount), wp});
                }
                carry.commit(carry_end);
                if (loss_end != loss_first) {
                    Row::Cell &cell = out.open(w, loss_balance, lost_c);
                    cell.end = cell.begin + static_cast<std::uint32_t>(loss_end - loss_first);
                    out.vars.commit(loss_end);
                }
            }
            r.states += row_states;
            ctl.add_states(pending, row_states);
            if (out.vars.size() > kMaxRowStates) {
                throw OddsError("the exact odds of these settings hold more than " +
                                std::to_string(kMaxRowStates) + " states of one row at once; " +
                                ctl.advice);
            }
            std::swap(in, out);
        }
        ctl.publish(pending);
        r.tally = t;
        r.return_spins = return_spins;
        for (std::size_t i = 0; i < exit_mass.size(); ++i) {
            if (exit_hit[i]) {
                r.exits.push_back(Exit{first_exit + i, exit_mass[i], exit_spins[i]});
            }
        }
        return r;
    }
};

// The same sweep where the grid is exact (Grid::whole): whole cents, one
// state per cell, each row a run of cells in dense arrays. Each step is the
// simulator's in cents (CentsRules, beside the progression it restates).
struct WholeSweeper {
    const Grid &g;
    Control &ctl;
    double p, q;
    std::vector<double> in_mass, out_mass;  // below 0: no state
    std::vector<std::int64_t> in_cents, out_cents;
    std::vector<double> exit_mass, exit_spins;
    std::vector<std::uint8_t> exit_hit;
    std::uint64_t pending = 0;        // states not yet published
    LevelProfile *profile = nullptr;  // as for Sweeper
    std::size_t horizon = 0;

    // `returns`: a win landing on the peak is the entry again, not a level
    // of its own (false for an int peak, which the landing makes a double).
    LevelResult level(std::int64_t peak, std::size_t first_exit, bool returns)
    {
        LevelResult r;
        exit_mass.assign(g.levels - std::min(first_exit, g.levels), 0.0);
        exit_spins.assign(exit_mass.size(), 0.0);
        exit_hit.assign(exit_mass.size(), 0);
        const CentsRules rules = g.rules;
        const CentsEnds ends = g.ends;
        // Sums kept in a local: stores into the rows could alias members.
        Tally t;
        double return_spins = 0;
        std::size_t at = 0;  // the spins since the entry after the cell's own
        if (profile != nullptr) {
            profile->open(horizon);
        }
        auto end = [&](const CentsStake &e, double w) {
            t.add_end(w, ends.outcome(rules, e.balance, e.bet_amount),
                      static_cast<double>(e.balance) / 100.0);
            if (profile != nullptr) {
                profile->ended[at] += w;
            }
        };
        auto live = [&](const CentsStake &e) {
            return rules.within_limits(e.balance, e.bet_amount) && ends.within(e.bet_amount);
        };
        const double per_step = 1.0 / static_cast<double>(g.step);
        std::size_t in_lo = 0;
        in_mass.assign(1, 1.0);
        in_cents.assign(1, peak);
        for (std::int64_t row = 0; !in_mass.empty(); ++row) {
            out_mass.clear();
            out_cents.clear();
            std::size_t out_lo = 0;
            double carry = -1.0;
            std::int64_t carry_cents = 0;
            std::uint64_t row_states = 0;
            for (std::size_t w = in_lo; w < in_lo + in_mass.size() || carry >= 0.0; ++w) {
                double m = -1.0;
                std::int64_t b = 0;
                if (w - in_lo < in_mass.size() && in_mass[w - in_lo] >= 0.0) {
                    m = in_mass[w - in_lo];
                    b = in_cents[w - in_lo];
                }
                if (carry >= 0.0) {
                    if (m >= 0.0 && b != carry_cents) {
                        throw OffGrid{};
                    }
                    m = m >= 0.0 ? m + carry : carry;
                    b = carry_cents;
                    carry = -1.0;
                }
                if (m < 0.0) {
                    continue;
                }
                at = static_cast<std::size_t>(row) + w + 1;
                if (profile != nullptr) {
                    if (at > horizon + 1) {
                        continue;  // beyond the horizon: left out, with what follows
                    }
                    profile->occupied[at - 1] += m;
                }
                const std::int64_t s = rules.stake_after(row, static_cast<std::int64_t>(w));
                if (s <= 0) {
                    throw OffGrid{};
                }
                ++row_states;
                // Spins since the entry at this cell, and with its own.
                const double spun = static_cast<double>(row) + static_cast<double>(w);
                t.spins += m;
                t.spins_sq += m * (2.0 * spun + 1.0);
                const CentsStake here{b, peak, s};
                const CentsStake lost = rules.lose(here);
                if (live(lost)) {
                    if (out_mass.empty()) {
                        out_lo = w;
                    }
                    while (out_lo + out_mass.size() < w) {
                        out_mass.push_back(-1.0);
                        out_cents.push_back(0);
                    }
                    out_mass.push_back(m * q);
                    out_cents.push_back(lost.balance);
                }
                else {
                    end(lost, m * q);
                }
                const CentsStake won = rules.win(here);
                const double wp = m * p;
                if (!live(won)) {
                    end(won, wp);
                }
                else if (won.balance < peak) {
                    carry = wp;
                    carry_cents = won.balance;
                }
                else if (won.balance == peak && returns) {
                    return_spins += wp * (spun + 1.0);
                    if (profile != nullptr) {
                        profile->returned[at] += wp;
                    }
                }
                else {
                    // (won - p0) / step without a division; checked below.
                    const auto k = static_cast<std::int64_t>(
                        std::nearbyint(static_cast<double>(won.balance - g.p0) * per_step));
                    if (k * g.step != won.balance - g.p0 || k < 0 ||
                        static_cast<std::size_t>(k) < first_exit ||
                        static_cast<std::size_t>(k) >= g.levels) {
                        throw OffGrid{};
                    }
                    const std::size_t i = static_cast<std::size_t>(k) - first_exit;
                    exit_mass[i] += wp;
                    exit_spins[i] += wp * (spun + 1.0);
                    exit_hit[i] = 1;
                    if (profile != nullptr) {
                        profile->exit(static_cast<std::size_t>(k), at, wp);
                    }
                    t.leave += wp;
                }
            }
            r.states += row_states;
            ctl.add_states(pending, row_states);
            std::swap(in_mass, out_mass);
            std::swap(in_cents, out_cents);
            in_lo = out_lo;
        }
        r.tally = t;
        r.return_spins = return_spins;
        ctl.publish(pending);
        for (std::size_t i = 0; i < exit_mass.size(); ++i) {
            if (exit_hit[i]) {
                r.exits.push_back(Exit{first_exit + i, exit_mass[i], exit_spins[i]});
            }
        }
        return r;
    }
};

}  // namespace sweep

}  // namespace quillon::odds
