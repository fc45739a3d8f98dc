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
// arithmetic and the rows are dense arrays of cents and chances; so are they
// where no test of the run can be decided by the stake's drift (see
// in_cents_where_drift_decides_nothing in sweepers.hpp). Elsewhere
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
//
// Here the driver, which hands the levels to the threads and combines them;
// the grid is grid.hpp, the sweep of one level sweepers.hpp, the threads
// threads.hpp and the budget and control budget.hpp.
#pragma once

#include "odds/core/budget.hpp"
#include "odds/core/cell_count.hpp"
#include "odds/core/conservative_sweep.hpp"
#include "odds/core/exact_odds.hpp"
#include "odds/core/grid.hpp"
#include "odds/core/sweepers.hpp"
#include "odds/core/tally.hpp"
#include "odds/core/threads.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::odds {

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

// The program's command that estimates these settings, for a refusal.
inline std::string estimate_advice(const RunSettings<NativeArith> &set)
{
    return "use the estimate: scripts/run estimate --base-unit " + amount_text(set.base_unit) +
           " --balance " + amount_text(set.initial_balance) + " --goal " + amount_text(set.goal) +
           " --max-loss " + amount_text(set.max_loss);
}

// The floor of the loop test in cents, for counting cells. Off whole cents,
// only the cells clear of it by more than the stake's drift, where every
// double of the stake passes the loop test alike.
inline std::int64_t floor_cents(const RunSettings<NativeArith> &set, const sweep::Grid &g)
{
    if (g.cents) {
        return g.rules.floor;
    }
    const double f = NativeArith::sub(set.initial_balance, set.max_loss).as_double();
    return static_cast<std::int64_t>(std::ceil(f * 100.0 + 1e-4));
}

// The most steps of d a live state's stake may take: the live run's table
// maximum stops the rest. Off whole cents, a cent below the maximum, so that
// the count stays a lower bound whatever the rounding of the stake's double.
inline std::int64_t stake_steps(const sweep::Grid &g)
{
    const sweep::CentsEnds &e = g.ends;
    if (!e.has_max) {
        return std::numeric_limits<std::int64_t>::max();
    }
    const double cents =
        g.whole ? static_cast<double>(e.max_stake) : std::floor(100.0 * e.table_max) - 1.0;
    const double steps = std::floor(cents / static_cast<double>(g.rules.d));
    return steps < 1.0 ? 1 : static_cast<std::int64_t>(std::min(steps, 1e18));
}

// The cells of level k (cell_count.hpp), counted until past `cap` or out
// of `work`.
inline std::uint64_t cells_of_level(const sweep::Grid &g, std::int64_t floor, std::size_t k,
                                    std::uint64_t cap, std::uint64_t &work)
{
    const std::int64_t peak = g.p0 + static_cast<std::int64_t>(k) * g.step;
    return level_cells(peak - floor, g.rules.d, cap, work, stake_steps(g));
}

// The cells of the grid's levels, counted from the top level down until
// past `cap`: the states of a whole-cents sweep (an int start's own level
// included, which leaves level 0 one too many when no run reaches it), and
// at most the states of any other sweep of the grid. Out of `work` (a
// budget far above the default one, the top levels hold the most), fewer.
inline std::uint64_t grid_cells(const RunSettings<NativeArith> &set, const sweep::Grid &g,
                                std::uint64_t cap, std::uint64_t work = kCountingWork)
{
    const std::int64_t floor = floor_cents(set, g);
    std::uint64_t n = 0;
    if (g.cents && g.int_start) {
        n += cells_of_level(g, floor, 0, cap, work);
    }
    for (std::size_t k = g.levels; k-- > 0 && n <= cap && work != 0;) {
        n += cells_of_level(g, floor, k, cap - n, work);
    }
    return n;
}

// Off whole cents a cell holds as many states as doubles of its stake met,
// more the deeper it lies, and no count before the sweep says how much work
// (kRunStates) they are. The top levels, swept first, are the
// deepest: once as many have been swept as there are threads, the work to
// come is projected from theirs, a cell at a time their work per cell, and
// settings projected past this many times the budget are refused then. The
// top levels' work per cell is the most of any, so the projection runs high
// (by 1% to 8% at (0.1, 100, 10, 50), (0.05, 50, 25, 50), (0.1, 200, 50,
// 200)); the margin keeps settings that fit from a refusal.
inline constexpr double kProjectedOver = 1.1;

// Before that, the top level is swept alone until this much work (tens of
// milliseconds), and the work of all the cells projected from its first
// cells. The deepest level's cells are the widest, but deep in the levels
// the chances underflow and the doubles of a cell grow in number: this
// runs high, 1.2 to 2.1 times the work at (0.1, 500, 50, 500), (0.05, 200,
// 50, 200), (0.05, 200, 20, 200), (0.2, 500, 250, 500), (0.1, 200, 200, 200)
// and (0.05, 100, 100, 50); settings projected past this many times the
// budget are refused before the sweep. Over the units 0.05 to 0.2
// of the player settings at the default budget, those answered project to
// at most 1.27 times the budget ((0.2, 500, 250, 500), whose work is 0.73
// times it), and those refused to 1.28 ((0.1, 500, 50, 500), whose work is
// 1.1 times the budget: the levels swept refuse it in about 0.35 s) and
// from 1.73. Where a cell is one state (drift_decides_nothing) the
// doubles do not grow and it runs more than twice too high, so those
// settings are left to the projection of the levels swept (theirs take
// milliseconds each).
inline constexpr std::uint64_t kProbeWork = 4'000'000;
inline constexpr double kProbedOver = 1.5;

// In whole cents a level's states are those a run reaches with a chance
// above zero. A level whose floor lies y steps below its peak has about
// y^2/16 cells, and once the chances underflow deep in it, about c * y^1.5
// of them keep a chance (c within a few percent from y = 500 to 40000).
// So a level's work is projected as the smaller of its cells and c * y^1.5,
// c from the top level, the deepest, swept first on its own up to this many
// states (about 0.02 s). That projection is within a few
// percent, so it refuses once past the budget itself, where one that runs
// short would spend the whole budget before the refusal.
inline constexpr std::uint64_t kWholeProbeStates = 8'000'000;

// y^1.5 for the level of index k, as above.
inline double whole_level_law(const sweep::Grid &g, std::size_t k)
{
    const double y =
        static_cast<double>(g.p0 + static_cast<std::int64_t>(k) * g.step - g.rules.floor) /
        static_cast<double>(g.step);
    return y <= 1.0 ? 1.0 : y * std::sqrt(y);
}

// A refusal by a projection of the work made from `basis`.
inline OddsError projected_over_budget(double projected, std::uint64_t budget,
                                       const std::string &basis, const std::string &advice)
{
    return OddsError("the exact odds would need about " +
                     std::to_string(static_cast<std::uint64_t>(projected)) + " states, more than " +
                     std::to_string(budget) + " (" + basis + "); " + advice);
}

namespace sweep {

// Sweeps the level of index `level` (g.levels: the int start's own) with
// whichever sweeper the grid takes; `capped` where the model caps its wins
// (the "Conservative" mode, on whole cents only).
template <class Model>
LevelResult sweep_level(const Grid &g, const State &start, std::size_t level, Sweeper<Model> &sw,
                        WholeSweeper &whole, ConservativeSweeper *capped = nullptr)
{
    const bool own = level == g.levels;
    const State entry =
        own ? start : State{peak_amount(g, level), peak_amount(g, level), start.bet_amount};
    if (!own && level == 0 && !same_amount(entry.balance, start.balance) && !g.int_start) {
        throw OffGrid{};
    }
    const std::int64_t peak_c = g.p0 + (own ? 0 : static_cast<std::int64_t>(level) * g.step);
    if (capped != nullptr) {
        return capped->level(peak_c, own ? 0 : level + 1, !own);
    }
    return g.cents ? whole.level(peak_c, own ? 0 : level + 1, !own)
                   : sw.level(entry, peak_c, own ? 0 : level + 1);
}

}  // namespace sweep

// What a sweep of the levels answers: the figures from the start.
struct Swept {
    Tally value;
    std::size_t states = 0;  // as Figures counts them
    std::size_t levels = 0;
};

// The levels of the run of `model` swept on `threads` computing threads (at
// least 1), `watch` as for run_on_threads. The model is RunModel, or one of
// the same steps with a stop test and end classes of its own, which `ends`
// gives in cents (live_sweep.hpp). Nothing when the settings or a state met
// do not fit the grid: the caller then searches state by state. `run(c, n,
// work)` runs `work` on n threads with the control c: run_on_threads, or
// `work()` itself on the calling thread when that is already a computing
// thread (n is then 1).
template <class Model, class Run>
std::optional<Swept> sweep_levels_by(const Model &model, const RunSettings<NativeArith> &set,
                                     const sweep::CentsEnds &ends, Control &ctl, unsigned threads,
                                     Run &&run)
{
    using sweep::LevelResult;
    Model m = model;
    const double p_win = m.win_chance();
    const sweep::State start = m.start();
    if (!m.can_start(start) || !m.live(start)) {
        Swept s;
        s.value.add_end(1.0, m.outcome(start), m.balance(start));
        s.states = 1;
        return s;
    }
    ctl.advice = estimate_advice(set);
    auto grid = sweep::grid_of(m, set, start, ctl.max_states, ctl.advice);
    if (!grid) {
        return std::nullopt;
    }
    grid->ends = ends;
    grid->ends.fit();
    sweep::in_cents_where_drift_decides_nothing(set, *grid);
    const sweep::Grid &g = *grid;
    const bool capped = sweep::caps_wins(model);
    if (capped && !g.whole) {
        return std::nullopt;  // the capped states off whole cents: the search
    }
    // Jobs from the top level down; the int start's own level comes last.
    const std::size_t jobs = g.levels + (g.int_start ? 1 : 0);
    auto level_of = [&](std::size_t job) { return job < g.levels ? g.levels - 1 - job : g.levels; };
    ctl.total.store(jobs);

    // Every level's figures and states are kept to the end: half a GB of
    // them at most, refused before any work.
    constexpr std::size_t kLevelBytes = sizeof(Tally) + sizeof(std::uint64_t);
    if (jobs > (std::size_t{512} << 20) / kLevelBytes) {
        throw OddsError("the exact odds of these settings need more than 512 MB at once (" +
                        std::to_string(jobs) + " peak levels); " + ctl.advice);
    }
    // In whole cents the cells pass the states many times over (see
    // kWholeProbeStates): only the projection refuses there. Elsewhere a
    // cell is at least the work of a run of its doubles, or of a capped
    // state; cells that many too many for the budget are refused here
    // (of the player settings in bench/odds_reach_bench.py, none that fits).
    const bool by_weight = g.cents && !capped;
    if (!by_weight) {
        // Two weights that happen to be equal today.
        // cppcheck-suppress duplicateExpressionTernary
        const std::uint64_t cell_work = capped ? sweep::kCappedStateWork : sweep::kRunStates;
        const std::uint64_t room = ctl.max_states / cell_work;
        if (const std::uint64_t cells = grid_cells(set, g, room); cells > room) {
            throw counted_over_budget(ctl.max_states, ctl.advice,
                                      ": each the work of " + std::to_string(cell_work) +
                                          " states");
        }
    }
    std::vector<Tally> value(jobs);              // by level index, once combined
    std::vector<std::uint64_t> states(jobs, 0);  // by level index
    bool first_reached = !g.int_start;           // level 0 from the int start
    std::size_t frontier = 0;                    // jobs combined so far
    std::mutex mutex;
    std::condition_variable advanced;  // the frontier moved on
    std::size_t next_job = 0;
    // A level's result waits for every level above it; jobs are handed out
    // at most this far ahead of the frontier, which bounds those waiting.
    const unsigned workers = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs)));
    const std::size_t window = 4 * static_cast<std::size_t>(workers) + 16;
    // By job modulo the window, until combined: a slot a job per level would
    // take gigabytes where the levels are tens of millions.
    std::vector<std::optional<LevelResult>> results(std::min(jobs, window));
    // The projection: each level's share of the work (its cells off whole
    // cents; in whole cents its states as projected from the top level, see
    // kWholeProbeStates), and what the levels swept so far hold.
    std::vector<double> weight;
    double left_weight = 0, swept_weight = 0;
    std::uint64_t swept_states = 0;
    std::size_t swept = 0;
    const bool merge = sweep::drift_decides_nothing(set, g);
    const std::size_t top_level = g.levels - 1;
    const std::int64_t top_peak = g.p0 + static_cast<std::int64_t>(top_level) * g.step;
    // The top level swept alone on one thread, outside the budget, by
    // `sweep_top(probe)` with its own control; nothing when off the grid.
    auto probe_top = [&](auto &&sweep_top) -> std::optional<LevelResult> {
        Control probe;
        probe.max_states = std::numeric_limits<std::uint64_t>::max();
        probe.also_stop = &ctl.stop;
        LevelResult top;
        try {
            run(probe, 1, [&] { top = sweep_top(probe); });
        }
        catch (const sweep::OffGrid &) {
            return std::nullopt;
        }
        return top;
    };
    if (by_weight) {
        const auto probed = probe_top([&](Control &probe) {
            sweep::WholeSweeper sw(g, probe, p_win, 1.0 - p_win);
            sw.work_limit = kWholeProbeStates;
            return sw.level(top_peak, top_level + 1, true);
        });
        if (!probed) {
            return std::nullopt;
        }
        const LevelResult &top = *probed;
        // Cut short, the probe's states are fewer than the level's: the
        // projection then runs low.
        const double per_law = static_cast<double>(top.work) / whole_level_law(g, top_level);
        const std::int64_t floor = floor_cents(set, g);
        std::uint64_t work = kCountingWork;
        weight.resize(g.levels + 1);
        // From the top down, the largest first: a refusal once past the
        // budget, with no more counting.
        for (std::size_t j = g.levels + 1; j-- > 0;) {
            const std::size_t level = j < g.levels ? j : 0;
            double w = per_law * whole_level_law(g, level);
            if (work != 0 && w < static_cast<double>(ctl.max_states)) {
                // Counted no further than w: past it, w is the smaller.
                w = std::min(w, static_cast<double>(cells_of_level(
                                    g, floor, level, static_cast<std::uint64_t>(w), work)));
            }
            weight[j] = w;
            left_weight += j < g.levels || g.int_start ? w : 0.0;
            if (left_weight > static_cast<double>(ctl.max_states)) {
                throw OddsError(
                    "the exact odds need more than " + std::to_string(ctl.max_states) +
                    " states (projected: " +
                    std::to_string(static_cast<std::uint64_t>(left_weight)) + " in the top " +
                    std::to_string(g.levels + 1 - j) + " peak levels alone, from " +
                    std::to_string(top.work) + " in the top level" +
                    (top.work > kWholeProbeStates ? " so far" : "") + "); " + ctl.advice);
            }
        }
    }
    else if (!g.cents) {
        const std::int64_t floor = floor_cents(set, g);
        std::uint64_t work = kCountingWork;
        weight.resize(g.levels + 1);
        for (std::size_t k = 0; k <= g.levels && work != 0; ++k) {
            weight[k] = static_cast<double>(
                cells_of_level(g, floor, k < g.levels ? k : 0, ctl.max_states, work));
            left_weight += weight[k];
        }
        if (work == 0) {
            weight.clear();  // too many to count: no projection
        }
    }
    // Small settings skip the probe: their cells could not pass the budget
    // unless a run of a cell's doubles were the work of this many states
    // (300 doubles) on average.
    constexpr double kSmallRunWork = 256;
    if (!g.cents && !weight.empty() && !merge &&
        left_weight > static_cast<double>(ctl.max_states) / kSmallRunWork) {
        const auto probed = probe_top([&](Control &probe) {
            Model local = model;
            sweep::Sweeper<Model> sw(local, g, probe, p_win, merge);
            sw.work_limit = kProbeWork;
            const sweep::State entry{sweep::peak_amount(g, top_level),
                                     sweep::peak_amount(g, top_level), start.bet_amount};
            return sw.level(entry, top_peak, top_level + 1);
        });
        if (!probed) {
            return std::nullopt;
        }
        const LevelResult &top = *probed;
        if (top.cells != 0) {
            const double projected =
                static_cast<double>(top.work) / static_cast<double>(top.cells) * left_weight;
            if (projected > kProbedOver * static_cast<double>(ctl.max_states)) {
                throw projected_over_budget(projected, ctl.max_states,
                                            std::to_string(top.work) + " in the first " +
                                                std::to_string(top.cells) +
                                                " cells of the top level",
                                            ctl.advice);
            }
        }
    }
    auto project = [&](std::size_t level, std::uint64_t level_work) {
        swept_states += level_work;
        swept_weight += weight[level];
        left_weight -= weight[level];
        if (++swept < workers || !(swept_weight > 0.0)) {
            return;
        }
        const double projected = static_cast<double>(swept_states) +
                                 static_cast<double>(swept_states) / swept_weight * left_weight;
        if (projected > (by_weight ? 1.0 : kProjectedOver) * static_cast<double>(ctl.max_states)) {
            throw projected_over_budget(projected, ctl.max_states,
                                        std::to_string(swept_states) + " in the " +
                                            std::to_string(swept) + " levels swept so far",
                                        ctl.advice);
        }
    };

    auto combine = [&](std::size_t level, const LevelResult &r) {
        if (!(r.tally.leave > 0.0)) {
            throw OddsError("a run from this state never ends: peak level " +
                            std::to_string(level));
        }
        Tally v = r.tally;
        bool next_hit = level + 1 >= g.levels;
        for (const sweep::Exit &e : r.exits) {
            v.add_exit(e.chance, e.spins, value[e.level]);
            next_hit |= e.level == level + 1;
            first_reached |= level == g.levels && e.level == 0;
        }
        if (!next_hit && level != g.levels) {
            // Every peak is reached from the one below; the count of states
            // relies on it.
            throw sweep::OffGrid{};
        }
        // The exits are in that leave already.
        value[level] = v.combine(r.tally.leave, r.return_spins);
        states[level] = r.states;
    };

    auto work = [&] {
        Model local = model;
        sweep::Sweeper<Model> sw(local, g, ctl, p_win, merge);
        sweep::WholeSweeper whole(g, ctl, p_win, 1.0 - p_win);
        sweep::ConservativeSweeper cons{g, ctl, p_win, 1.0 - p_win, start.bet_amount.is_int()};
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
            LevelResult r =
                sweep::sweep_level(g, start, level, sw, whole, capped ? &cons : nullptr);
            std::lock_guard<std::mutex> lock(mutex);
            if (!weight.empty()) {
                project(level, r.work);
            }
            results[job % results.size()] = std::move(r);
            while (frontier < jobs && results[frontier % results.size()]) {
                combine(level_of(frontier), *results[frontier % results.size()]);
                results[frontier % results.size()].reset();
                ++frontier;
                advanced.notify_all();
            }
            ctl.done.fetch_add(1, std::memory_order_relaxed);
        }
    };

    try {
        run(ctl, workers, work);
    }
    catch (const sweep::OffGrid &) {
        ctl.stop.store(false);
        ctl.states.store(0);
        ctl.done.store(0);
        ctl.total.store(0);
        return std::nullopt;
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
    return Swept{value[start_level], static_cast<std::size_t>(total_states), level_count};
}

// The same on `threads` computing threads, `watch` as for run_on_threads.
template <class Model, class Watch>
std::optional<Swept> sweep_levels(const Model &model, const RunSettings<NativeArith> &set,
                                  const sweep::CentsEnds &ends, Control &ctl, unsigned threads,
                                  Watch &&watch)
{
    return sweep_levels_by(
        model, set, ends, ctl, threads,
        [&](Control &c, unsigned n, auto &&work) { run_on_threads(n, c, work, watch); });
}

// The exact odds on `threads` computing threads (at least 1); `watch` as for
// run_on_threads. Falls back to the reference search when the settings or a
// state met do not fit the grid.
template <class Watch>
Figures exact_odds(const RunSettings<NativeArith> &set, double win_chance, Control &ctl,
                   unsigned threads, Watch &&watch)
{
    const auto s =
        sweep_levels(RunModel(set, win_chance), set, sweep::CentsEnds{}, ctl, threads, watch);
    if (!s) {
        return reference_odds(set, win_chance, ctl, watch);
    }
    return s->value.figures(s->states, s->levels);
}

}  // namespace quillon::odds
