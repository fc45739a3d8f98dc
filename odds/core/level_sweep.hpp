// The exact odds of a simulated run by sweeping each peak level's states in
// the order of their losses and wins, on all cores.
//
// Within a level (one peak P, entered at stake d = round(2u)), a run that has
// lost L times and won W times below the peak since the entry has the
// nominal stake d*(1 + 2L - W) and, as 2*balance + stake^2/(2d) rises by 2d
// with every loss and by d/2 with every win, one nominal balance: (L, W)
// names the nominal state, and no two pairs name the same one. A loss leads
// from (L, W) to (L+1, W), a win below the peak to (L, W+1); every other win
// is a new peak, a return to the entry or an end. So the level is swept row
// by row (L), each row cell by cell (W), pushing the chance of each state to
// its two successors, with only two rows in memory; what leaves the level
// (ends, new peaks) is tallied, and the figures of the level follow from the
// renewal x = a + (1 - leave) * x once the higher levels are known. Levels
// depend only on higher ones, so they are swept in parallel from the top
// and combined from the top down as they finish.
//
// The states are the simulator's. Where every setting is a multiple of 1/4
// (WholeSweeper), every amount of a run is a double held exactly and cent
// rounding leaves it alone, so the simulator's arithmetic is whole-cent
// arithmetic and the rows are dense arrays of cents and chances. Elsewhere
// (Sweeper) every successor is computed by the simulator's own progression
// code on native amounts: a unit that is not exact in binary makes the stake
// drift in its last bits, so a cell can hold several doubles of its nominal
// stake, each its own state, kept sorted and merged when two paths reach the
// same one. The grid is used only when it is the truth: 2u and 4u round to
// whole cents with round(4u) = 2*round(2u), d is even (so a payout of 3/2 of
// a stake is whole cents), and every state met is checked against its cell:
// its balance exactly the cell's rounded nominal balance, its stake within a
// hundredth of a cent of the nominal stake. Settings that fail any of these
// are searched state by state by the reference search (exact_odds.hpp).
#pragma once

#include "common/thread_exit.hpp"
#include "odds/core/exact_odds.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::odds {

// States a computation may evaluate unless told otherwise: seconds of work
// on all cores, and the sweep's memory does not grow with them.
inline constexpr std::uint64_t kDefaultMaxStates = 2'000'000'000;
// States the reference search may hold at once: its tables take up to about
// 320 bytes a state while one grows, so under 1 GB in all.
inline constexpr std::size_t kMaxHeldStates = 2'500'000;

// Thrown in a computing thread once Control::stop is set.
struct Cancelled {};

inline OddsError over_budget(std::uint64_t states, std::uint64_t budget)
{
    return OddsError("the exact odds need more than " + std::to_string(budget) +
                     " states (stopped at " + std::to_string(states) +
                     "); use the estimate (Quillon_Percentage) for these settings");
}

// States one row of the sweep may hold: a unit not exact in binary gives a
// row more doubles of its stakes the deeper it lies, and each thread holds
// two rows (16 bytes a state) and a few copies of one cell, so 15 threads
// stay well under 1 GB.
inline constexpr std::size_t kMaxRowStates = 1'000'000;

// Shared by the computing threads and the caller who watches them; each
// counter on a cache line of its own, as every thread writes to them.
struct Control {
    alignas(64) std::atomic<bool> stop{false};         // set by the caller: give up now
    alignas(64) std::atomic<std::uint64_t> states{0};  // evaluated so far
    alignas(64) std::atomic<std::uint64_t> done{0};    // levels finished
    std::atomic<std::uint64_t> total{0};               // levels to do, once known
    std::uint64_t max_states = kDefaultMaxStates;
    std::size_t max_held = kMaxHeldStates;

    double fraction() const
    {
        const auto t = total.load(std::memory_order_relaxed);
        const auto d = done.load(std::memory_order_relaxed);
        return t == 0 ? 0.0 : std::min(1.0, static_cast<double>(d) / static_cast<double>(t));
    }

    // A thread's states, published every few thousand (about a tenth of a
    // millisecond of work), when it also answers a stop or a passed budget.
    void add_states(std::uint64_t &pending, std::uint64_t n)
    {
        pending += n;
        if (pending >= 8192) {
            publish(pending);
        }
    }
    void publish(std::uint64_t &pending)
    {
        const auto all = states.fetch_add(pending, std::memory_order_relaxed) + pending;
        pending = 0;
        if (stop.load(std::memory_order_relaxed)) {
            throw Cancelled{};
        }
        if (all > max_states) {
            throw over_budget(all, max_states);
        }
    }
};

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

// Amounts up to this magnitude keep every balance and stake of a run whose
// states can be counted far inside kCentsLimit.
inline constexpr double kAmountLimit = 1099511627776.0;  // 2^40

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

// The levels of a run that fits the grid: peaks p0 + k*step (k = 0..levels-1)
// as rounded doubles, and the start's own level when its peak is an int.
struct Grid {
    std::int64_t d = 0;     // round(2u) in cents: the stake's step
    std::int64_t step = 0;  // d / 2: every balance moves by multiples of it
    std::int64_t p0 = 0;    // the start's peak in cents
    std::size_t levels = 0;
    bool int_start = false;
    // Set when every setting is a multiple of 1/4 (and small): then every
    // amount of the run is a multiple of 1/4 below 2^50, which a double holds
    // exactly and cent rounding leaves as it is, so the simulator's arithmetic
    // is exact and the same as whole cents; floor_c and goal_c are then
    // initial_balance - max_loss and initial_balance + goal in cents.
    bool whole = false;
    std::int64_t floor_c = 0, goal_c = 0;
};

// As round(x, 2) gives it (n / 100 in one division), and marked so.
inline Amount peak_amount(const Grid &g, std::size_t k)
{
    const double v = static_cast<double>(g.p0 + static_cast<std::int64_t>(k) * g.step) / 100.0;
    return Amount::rounded(v);
}

inline std::optional<Grid> grid_of(RunModel &m, const RunSettings<NativeArith> &set,
                                   const State &start, std::uint64_t max_states)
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
    Grid g{*d, *d / 2, *p0, 0, start.last_balance.is_int()};
    const auto u_c = quarter_cents(set.base_unit);
    const auto init_c = quarter_cents(set.initial_balance);
    const auto goal_c = quarter_cents(set.goal);
    const auto loss_c = quarter_cents(set.max_loss);
    if (u_c && init_c && goal_c && loss_c && 2 * *u_c == g.d && *init_c == g.p0) {
        g.whole = true;
        g.floor_c = *init_c - *loss_c;
        g.goal_c = *init_c + *goal_c;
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
        throw over_budget(static_cast<std::uint64_t>(k), max_states);  // a state per level at least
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

// What one level hands to the combination.
struct LevelResult {
    double goal = 0, stop = 0, spins = 0, balance = 0, leave = 0;
    std::vector<std::pair<std::size_t, double>> exits;  // level index, chance
    std::uint64_t states = 0;
};

struct Sweeper {
    RunModel &m;
    const Grid &g;
    Control &ctl;
    double p, q;
    Row in, out;
    Variants cur, carry;
    std::vector<double> exit_mass;
    std::vector<std::uint8_t> exit_hit;
    std::uint64_t pending = 0;  // states not yet published

    // Sweeps the level of `entry` (peak p_c cents); exits go to levels
    // first_exit and above.
    LevelResult level(const State &entry, std::int64_t p_c, std::size_t first_exit)
    {
        LevelResult r;
        const StakeKey entry_key = RunModel::key(entry);
        exit_mass.assign(g.levels - std::min(first_exit, g.levels), 0.0);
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
        // Sums kept in locals: stores of states could alias members.
        double goal = 0, stop = 0, balance_sum = 0, leave = 0, spins = 0;
        auto end = [&](const State &c, double w) {
            (m.goal(c) ? goal : stop) += w;
            balance_sum += w * RunModel::balance(c);
            leave += w;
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
                const std::int64_t stake_c = g.d * (1 + 2 * row - static_cast<std::int64_t>(w));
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
                cur.commit(cur_end);
                const auto n = static_cast<std::size_t>(cur_end - cur_first);
                carry.clear();
                Variant *const carry_first = carry.room(n);
                Variant *carry_end = carry_first;
                Variant *const loss_first = out.vars.room(n);
                Variant *loss_end = loss_first;
                Amount loss_balance;
                const std::int64_t lost_c = b_c - stake_c;
                const std::int64_t won_c = b_c + stake_c / 2;
                const double stake_f = static_cast<double>(stake_c) / 100.0;
                const double lost_f = static_cast<double>(lost_c) / 100.0;
                const double won_f = static_cast<double>(won_c) / 100.0;
                for (const Variant *v = cur_first; v != cur_end; ++v) {
                    const Amount stake = stake_amount(v->stake, int_stakes);
                    if (!near_cents(stake, stake_c, stake_f)) {
                        throw OffGrid{};
                    }
                    ++row_states;
                    spins += v->mass;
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
                    if (RunModel::key(won) == entry_key) {
                        continue;  // back at the entry: counts 0 and does not leave
                    }
                    if (!RunModel::same_level(won, entry)) {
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
                        exit_hit[i] = 1;
                        leave += wp;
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
                throw OddsError(
                    "the exact odds of these settings hold more than " +
                    std::to_string(kMaxRowStates) +
                    " states of one row at once; use the estimate (Quillon_Percentage)");
            }
            std::swap(in, out);
        }
        ctl.publish(pending);
        r.goal = goal;
        r.stop = stop;
        r.balance = balance_sum;
        r.leave = leave;
        r.spins = spins;
        for (std::size_t i = 0; i < exit_mass.size(); ++i) {
            if (exit_hit[i]) {
                r.exits.emplace_back(first_exit + i, exit_mass[i]);
            }
        }
        return r;
    }
};

// The same sweep where the grid is exact (Grid::whole): whole cents, one
// state per cell, each row a run of cells in dense arrays. Each step is the
// simulator's, written in cents:
//     balance = round(balance - bet_amount, 2)            b - s
//     loss: bet_amount += round(4 * base_unit, 2)         s + 2d
//     win:  balance = round(balance + 3 * bet_amount / 2, 2)
//           if balance >= round(last_balance, 2): peak, stake d
//           else: bet_amount -= round(2 * base_unit, 2)   s - d
//     while balance >= (initial_balance - max_loss) + bet_amount and
//           balance < initial_balance + goal
struct WholeSweeper {
    const Grid &g;
    Control &ctl;
    double p, q;
    std::vector<double> in_mass, out_mass;  // below 0: no state
    std::vector<std::int64_t> in_cents, out_cents;
    std::vector<double> exit_mass;
    std::vector<std::uint8_t> exit_hit;
    std::uint64_t pending = 0;  // states not yet published

    // `returns`: a win landing on the peak is the entry again, not a level
    // of its own (false for an int peak, which the landing makes a double).
    LevelResult level(std::int64_t peak, std::size_t first_exit, bool returns)
    {
        LevelResult r;
        exit_mass.assign(g.levels - std::min(first_exit, g.levels), 0.0);
        exit_hit.assign(exit_mass.size(), 0);
        auto live = [&](std::int64_t b, std::int64_t s) {
            return b >= g.floor_c + s && b < g.goal_c;
        };
        // Sums kept in locals: stores into the rows could alias members.
        double goal = 0, stop = 0, balance = 0, leave = 0, spins = 0;
        auto end = [&](std::int64_t b, double w) {
            (b >= g.goal_c ? goal : stop) += w;
            balance += w * (static_cast<double>(b) / 100.0);
            leave += w;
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
                const std::int64_t s = g.d * (1 + 2 * row - static_cast<std::int64_t>(w));
                if (s <= 0) {
                    throw OffGrid{};
                }
                ++row_states;
                spins += m;
                const std::int64_t lost = b - s;
                if (live(lost, s + 2 * g.d)) {
                    if (out_mass.empty()) {
                        out_lo = w;
                    }
                    while (out_lo + out_mass.size() < w) {
                        out_mass.push_back(-1.0);
                        out_cents.push_back(0);
                    }
                    out_mass.push_back(m * q);
                    out_cents.push_back(lost);
                }
                else {
                    end(lost, m * q);
                }
                const std::int64_t won = b + s / 2;
                const double wp = m * p;
                if (won < peak) {
                    if (live(won, s - g.d)) {
                        carry = wp;
                        carry_cents = won;
                    }
                    else {
                        end(won, wp);
                    }
                }
                else if (!live(won, g.d)) {
                    end(won, wp);
                }
                else if (won != peak || !returns) {
                    // (won - p0) / step without a division; checked below.
                    const auto k = static_cast<std::int64_t>(
                        std::nearbyint(static_cast<double>(won - g.p0) * per_step));
                    if (k * g.step != won - g.p0 || k < 0 ||
                        static_cast<std::size_t>(k) < first_exit ||
                        static_cast<std::size_t>(k) >= g.levels) {
                        throw OffGrid{};
                    }
                    const std::size_t i = static_cast<std::size_t>(k) - first_exit;
                    exit_mass[i] += wp;
                    exit_hit[i] = 1;
                    leave += wp;
                }
            }
            r.states += row_states;
            ctl.add_states(pending, row_states);
            std::swap(in_mass, out_mass);
            std::swap(in_cents, out_cents);
            in_lo = out_lo;
        }
        r.goal = goal;
        r.stop = stop;
        r.balance = balance;
        r.leave = leave;
        r.spins = spins;
        ctl.publish(pending);
        for (std::size_t i = 0; i < exit_mass.size(); ++i) {
            if (exit_hit[i]) {
                r.exits.emplace_back(first_exit + i, exit_mass[i]);
            }
        }
        return r;
    }
};

}  // namespace sweep

// Runs `work` on `count` threads while the calling thread calls `watch()`
// about every 50 ms until they are done. The first thread starts alone: a
// small computation is over before the others would have started. A `watch`
// that throws, or an error in a computing thread, stops the rest; the first
// error is rethrown once every thread has ended. Threads the system refuses
// (a limit of threads or of address space) are done without: the work runs
// on those that started, and only when not even one can start is that an
// error. When the runtime ends the calling thread inside `watch`, the
// computing threads still use this frame: they are stopped and joined before
// the unwinding goes on.
template <class Work, class Watch>
void run_on_threads(unsigned count, Control &ctl, Work &&work, Watch &&watch)
{
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    std::exception_ptr error;
    std::vector<std::thread> threads;
    threads.reserve(count);
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) {
            error = std::move(e);
        }
        ctl.stop.store(true);
    };
    auto body = [&] {
        try {
            work();
        }
        catch (...) {
            fail(std::current_exception());
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };
    // Starts up to n more threads; false when the system refused one.
    auto spawn = [&](unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++running;
            }
            try {
                threads.emplace_back(body);
            }
            catch (const std::system_error &) {
                std::lock_guard<std::mutex> lock(mutex);
                --running;
                return false;
            }
        }
        return true;
    };
    auto done_within = [&](std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex);
        return finished.wait_for(lock, wait, [&] { return running == 0; });
    };
    auto join = [&] {
        for (auto &t : threads) {
            t.join();
        }
    };
    try {
        if (!spawn(1)) {
            throw OddsError("no thread could be started for the computation (the system "
                            "refused it: too many threads, or too little address space)");
        }
        if (!done_within(std::chrono::milliseconds(2))) {
            spawn(count - 1);
            while (!done_within(std::chrono::milliseconds(50))) {
                watch();
            }
        }
    }
    catch (const qpy::ThreadExit &) {
        ctl.stop.store(true);
        join();
        throw;
    }
    catch (...) {
        fail(std::current_exception());
    }
    join();
    if (error) {
        std::rethrow_exception(error);
    }
}

// What a state-by-state search calls now and then with the states it has
// evaluated and the states its tables hold: the caller's stop, the budget
// and the memory cap.
inline auto budget_check(Control &ctl)
{
    return [&ctl](std::size_t states, std::size_t held) {
        ctl.states.store(states, std::memory_order_relaxed);
        if (ctl.stop.load(std::memory_order_relaxed)) {
            throw Cancelled{};
        }
        if (states > ctl.max_states) {
            throw over_budget(states, ctl.max_states);
        }
        if (held > ctl.max_held) {
            throw OddsError("the exact odds of these settings hold more than " +
                            std::to_string(ctl.max_held) + " states at once (" +
                            std::to_string(states) + " states evaluated, " + std::to_string(held) +
                            " held); use the estimate (Quillon_Percentage)");
        }
    };
}

// The reference search on one computing thread, held to the control's budget.
template <class Watch>
Figures reference_odds(const RunSettings<NativeArith> &set, double win_chance, Control &ctl,
                       Watch &&watch)
{
    Figures f;
    run_on_threads(
        1, ctl, [&] { f = reference_odds(set, win_chance, budget_check(ctl)); }, watch);
    return f;
}

// The exact odds on `threads` computing threads (at least 1); `watch` as for
// run_on_threads. Falls back to the reference search when the settings or a
// state met do not fit the grid.
template <class Watch>
Figures exact_odds(const RunSettings<NativeArith> &set, double win_chance, Control &ctl,
                   unsigned threads, Watch &&watch)
{
    using sweep::LevelResult;
    RunModel m(set, win_chance);
    const sweep::State start = m.start();
    if (!m.can_start(start) || !m.live(start)) {
        const bool reached = m.goal(start);
        return Figures{reached ? 1.0 : 0.0, reached ? 0.0 : 1.0, 0.0, m.balance(start), 1, 0};
    }
    const auto grid = sweep::grid_of(m, set, start, ctl.max_states);
    if (!grid) {
        return reference_odds(set, win_chance, ctl, watch);
    }
    const sweep::Grid &g = *grid;
    // Jobs from the top level down; the int start's own level comes last.
    const std::size_t jobs = g.levels + (g.int_start ? 1 : 0);
    auto level_of = [&](std::size_t job) { return job < g.levels ? g.levels - 1 - job : g.levels; };
    ctl.total.store(jobs);

    struct Value {
        double goal = 0, stop = 0, spins = 0, balance = 0;
    };
    std::vector<Value> value(jobs);                         // by level index
    std::vector<std::optional<LevelResult>> results(jobs);  // by job, until combined
    std::vector<std::uint64_t> states(jobs, 0);             // by level index
    bool first_reached = !g.int_start;                      // level 0 from the int start
    std::size_t frontier = 0;                               // jobs combined so far
    std::mutex mutex;
    std::condition_variable advanced;  // the frontier moved on
    std::size_t next_job = 0;
    // A level's result waits for every level above it; jobs are handed out
    // at most this far ahead of the frontier, which bounds those waiting.
    const unsigned workers = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs)));
    const std::size_t window = 4 * static_cast<std::size_t>(workers) + 16;

    auto combine = [&](std::size_t level, const LevelResult &r) {
        if (!(r.leave > 0.0)) {
            throw OddsError("a run from this state never ends: peak level " +
                            std::to_string(level));
        }
        Value v{r.goal, r.stop, r.spins, r.balance};
        bool next_hit = level + 1 >= g.levels;
        for (const auto &[k, w] : r.exits) {
            const Value &x = value[k];
            v.goal += w * x.goal;
            v.stop += w * x.stop;
            v.spins += w * x.spins;
            v.balance += w * x.balance;
            next_hit |= k == level + 1;
            first_reached |= level == g.levels && k == 0;
        }
        if (!next_hit && level != g.levels) {
            // Every peak is reached from the one below; the count of states
            // relies on it.
            throw sweep::OffGrid{};
        }
        value[level] =
            Value{v.goal / r.leave, v.stop / r.leave, v.spins / r.leave, v.balance / r.leave};
        states[level] = r.states;
    };

    auto work = [&] {
        RunModel local(set, win_chance);
        sweep::Sweeper sw{local, g, ctl, win_chance, 1.0 - win_chance, {}, {}, {}, {}, {}, {}, 0};
        sweep::WholeSweeper whole{g, ctl, win_chance, 1.0 - win_chance, {}, {}, {}, {}, {}, {}, 0};
        for (;;) {
            std::size_t job = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                while (next_job < jobs && next_job >= frontier + window) {
                    if (ctl.stop.load(std::memory_order_relaxed)) {
                        throw Cancelled{};
                    }
                    advanced.wait_for(lock, std::chrono::milliseconds(10));
                }
                job = next_job++;
            }
            if (job >= jobs) {
                return;
            }
            const std::size_t level = level_of(job);
            const bool own = level == g.levels;
            const sweep::State entry =
                own ? start
                    : sweep::State{sweep::peak_amount(g, level), sweep::peak_amount(g, level),
                                   start.bet_amount};
            if (!own && level == 0 && !sweep::same_amount(entry.balance, start.balance) &&
                !g.int_start) {
                throw sweep::OffGrid{};
            }
            const std::int64_t peak_c =
                g.p0 + (own ? 0 : static_cast<std::int64_t>(level) * g.step);
            LevelResult r = g.whole ? whole.level(peak_c, own ? 0 : level + 1, !own)
                                    : sw.level(entry, peak_c, own ? 0 : level + 1);
            std::lock_guard<std::mutex> lock(mutex);
            results[job] = std::move(r);
            while (frontier < jobs && results[frontier]) {
                combine(level_of(frontier), *results[frontier]);
                results[frontier].reset();
                ++frontier;
                advanced.notify_all();
            }
            ctl.done.fetch_add(1, std::memory_order_relaxed);
        }
    };

    try {
        run_on_threads(workers, ctl, work, watch);
    }
    catch (const sweep::OffGrid &) {
        ctl.stop.store(false);
        ctl.states.store(0);
        ctl.done.store(0);
        ctl.total.store(0);
        return reference_odds(set, win_chance, ctl, watch);
    }
    const std::size_t start_level = g.int_start ? g.levels : 0;
    std::uint64_t total_states = 0;
    std::size_t level_count = 0;
    for (std::size_t k = 0; k < jobs; ++k) {
        if (k != 0 || first_reached) {
            total_states += states[k];
            ++level_count;
        }
    }
    const Value &v = value[start_level];
    return Figures{v.goal,     v.stop, v.spins, v.balance, static_cast<std::size_t>(total_states),
                   level_count};
}

}  // namespace quillon::odds
