// The exact odds: the level sweep and the reference search against a
// brute-force sum over spin sequences and against each other, the renewal on
// toy graphs with known answers, the guard on crafted graphs that break the
// acyclic structure, and the sweep's budget, stop and threads.
#include "odds/core/level_sweep.hpp"
#include "odds/core/live_sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using quillon::Amount;
using quillon::NativeArith;
using quillon::RunSettings;
using quillon::odds::Control;
using quillon::odds::Figures;
using quillon::odds::kDoubleZeroWin;
using quillon::odds::kSingleZeroWin;
using quillon::odds::OddsError;
using quillon::odds::reference_odds;
using quillon::odds::RunModel;

// The level sweep with nothing to watch.
Figures sweep(const RunSettings<NativeArith> &set, double win, unsigned threads = 4)
{
    Control ctl;
    return quillon::odds::exact_odds(set, win, ctl, threads, [] {});
}

// Both solvers, for the cases every solver must meet.
template <class F>
void for_both(F &&check)
{
    {
        SCOPED_TRACE("level sweep");
        check([](const RunSettings<NativeArith> &set, double win) { return sweep(set, win); });
    }
    {
        SCOPED_TRACE("reference");
        check([](const RunSettings<NativeArith> &set, double win) {
            return reference_odds(set, win);
        });
    }
}

// The figures of two solvers of the same settings, to 1e-12.
void expect_same_figures(const Figures &got, const Figures &want)
{
    EXPECT_NEAR(got.goal, want.goal, 1e-12);
    EXPECT_NEAR(got.stop, want.stop, 1e-12);
    EXPECT_NEAR(got.spins, want.spins, 1e-12 * want.spins);
    EXPECT_NEAR(got.final_balance, want.final_balance, 1e-12 * want.final_balance);
}

Amount I(std::int64_t v) { return Amount::integer(v); }
Amount R(double v) { return Amount::real(v); }

RunSettings<NativeArith> settings(Amount u, Amount initial, Amount goal, Amount max_loss)
{
    return RunSettings<NativeArith>{u, initial, goal, max_loss};
}

// Every spin sequence up to `depth` spins, each weighted by its chance.
// Millions of tiny terms: summed in long double so that the sums are good
// to well below the cut.
struct BruteForce {
    long double goal = 0, stop = 0, spins = 0, balance = 0;
    long double unfinished = 0;  // mass of the sequences still running at the cut

    BruteForce(RunModel &m, int depth)
    {
        const auto start = m.start();
        if (!m.can_start(start)) {
            end(m, start, 1.0, 0);
            return;
        }
        walk(m, start, 1.0, 0, depth);
    }

    void end(RunModel &m, const RunModel::State &s, long double w, int spun)
    {
        (m.goal(s) ? goal : stop) += w;
        spins += w * spun;
        balance += w * m.balance(s);
    }

    void walk(RunModel &m, const RunModel::State &s, long double w, int spun, int depth)
    {
        if (!m.live(s)) {
            end(m, s, w, spun);
            return;
        }
        if (spun == depth) {
            unfinished += w;
            return;
        }
        const long double p = m.win_chance();
        walk(m, m.next(s, true), w * p, spun + 1, depth);
        walk(m, m.next(s, false), w * (1 - p), spun + 1, depth);
    }
};

struct TinyCase {
    const char *name;
    RunSettings<NativeArith> set;
    double win;
    int depth;
};

TEST(ExactOdds, MatchesEverySpinSequence)
{
    const TinyCase cases[] = {
        // A return to the peak (loss, loss, win, loss, win, win) needs a loss
        // limit of 23 units or more.
        {"int amounts", settings(I(1), I(30), I(2), I(24)), kSingleZeroWin, 50},
        {"double-zero wheel", settings(I(1), I(30), I(2), I(24)), kDoubleZeroWin, 50},
        {"several returns and peaks", settings(I(1), I(30), I(4), I(30)), kSingleZeroWin, 60},
        {"float amounts", settings(R(0.5), R(15.0), R(1.0), R(12.0)), kSingleZeroWin, 50},
        {"cents", settings(R(0.05), R(1.0), R(0.2), R(1.5)), kSingleZeroWin, 60},
    };
    for_both([&](auto solve) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            RunModel m(c.set, c.win);
            const BruteForce bf(m, c.depth);
            ASSERT_LT(bf.unfinished, 1e-12) << "cut too early to compare";
            const Figures f = solve(c.set, c.win);
            // The unfinished sequences could still end either way.
            const double slack = static_cast<double>(bf.unfinished) + 1e-13;
            EXPECT_NEAR(f.goal, static_cast<double>(bf.goal), slack);
            EXPECT_NEAR(f.stop, static_cast<double>(bf.stop), slack);
            EXPECT_NEAR(f.spins, static_cast<double>(bf.spins), 1e-9);
            EXPECT_NEAR(f.final_balance, static_cast<double>(bf.balance), 1e-9);
            EXPECT_GT(f.levels, 1u) << "the case should leave its first peak";
        }
    });
}

TEST(ExactOdds, RunsThatMakeNoSpin)
{
    struct Case {
        const char *name;
        RunSettings<NativeArith> set;
        double goal;
    } cases[] = {
        {"goal met at the start", settings(I(1), I(100), I(0), I(50)), 1.0},
        {"first stake past the loss limit", settings(I(1), I(100), I(10), I(1)), 0.0},
        {"stake of nothing", settings(I(0), I(100), I(10), I(50)), 0.0},
        {"stake rounding to nothing", settings(R(0.001), R(100.0), I(10), I(50)), 0.0},
        {"negative unit", settings(I(-1), I(100), I(10), I(50)), 0.0},
    };
    for_both([&](auto solve) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const Figures f = solve(c.set, kSingleZeroWin);
            EXPECT_EQ(f.goal, c.goal);
            EXPECT_EQ(f.stop, 1.0 - c.goal);
            EXPECT_EQ(f.spins, 0.0);
            EXPECT_EQ(f.final_balance, 100.0);
            EXPECT_EQ(f.states, 1u);
        }
    });
}

TEST(ExactOdds, IntAndFloatAmountsGiveTheSameChance)
{
    // The int run keeps an int peak until its first win; the states differ,
    // the chances do not.
    const Figures whole = sweep(settings(I(1), I(100), I(10), I(50)), kSingleZeroWin);
    const Figures real = sweep(settings(R(1.0), R(100.0), R(10.0), R(50.0)), kSingleZeroWin);
    EXPECT_NE(whole.states, real.states);
    EXPECT_NEAR(whole.goal, real.goal, 1e-14);
    EXPECT_NEAR(whole.spins, real.spins, 1e-11);
    EXPECT_NEAR(whole.goal + whole.stop, 1.0, 1e-14);
}

TEST(ExactOdds, CheckIsCalledAndCanAbandonTheSearch)
{
    struct Stop {};
    int calls = 0;
    const auto big = settings(I(1), I(1000), I(100), I(400));
    EXPECT_THROW(reference_odds(big, kSingleZeroWin,
                                [&](std::size_t, std::size_t) {
                                    if (++calls == 3) {
                                        throw Stop{};
                                    }
                                }),
                 Stop);
    EXPECT_EQ(calls, 3);
}

TEST(ExactOdds, GuardFiresOnAUnitWhoseStakeStepsCycle)
{
    // 0.003: two units and four units both round to one cent, so a loss and
    // a win below the peak can bring the run back to where it was.
    // The sweep cannot place such states on its grid and hands them to the
    // reference search.
    for_both([](auto solve) {
        try {
            solve(settings(R(0.003), R(1.0), R(1.0), R(0.5)), kSingleZeroWin);
            ADD_FAILURE() << "no error";
        }
        catch (const OddsError &e) {
            EXPECT_NE(std::string(e.what()).find("base unit 0.003 has no exact odds"),
                      std::string::npos)
                << e.what();
        }
    });
}

// A toy graph: states are ints, each with a peak level and two successors.
struct ToyModel {
    using State = int;
    using Key = int;
    using KeyHash = std::hash<int>;

    struct Node {
        int level, win, loss;
    };
    std::map<int, Node> nodes;  // states not listed are ends
    std::map<int, bool> goals;  // ends that reach the goal
    double p = 0.5;

    State start() { return 0; }
    bool can_start(int) { return true; }
    bool live(int s) { return nodes.count(s) != 0; }
    int next(int s, bool win) { return win ? nodes.at(s).win : nodes.at(s).loss; }
    bool goal(int s) { return goals[s]; }
    double balance(int s) const { return s; }
    bool same_level(int a, int b) const { return level(a) == level(b); }
    int key(int s) const { return s; }
    std::string describe(int s) const { return "state " + std::to_string(s); }
    double win_chance() const { return p; }

    int level(int s) const
    {
        auto it = nodes.find(s);
        return it == nodes.end() ? -1 : it->second.level;
    }
};

Figures solve(ToyModel &m)
{
    return quillon::odds::solve(m, [](std::size_t, std::size_t) {});
}

TEST(ExactOdds, RenewalOnToyGraphs)
{
    {
        SCOPED_TRACE("loss returns to the entry: a geometric number of spins");
        ToyModel m;
        m.p = 0.25;
        m.nodes = {{0, {0, 100, 0}}};
        m.goals = {{100, true}};
        const Figures f = solve(m);
        EXPECT_DOUBLE_EQ(f.goal, 1.0);
        EXPECT_DOUBLE_EQ(f.spins, 4.0);
        EXPECT_DOUBLE_EQ(f.final_balance, 100.0);
    }
    {
        SCOPED_TRACE("two levels, the second with its own return");
        // 0: win -> 10 (next level), loss -> 1; 1: win -> 0 (return), loss -> end -1.
        // 10: win -> end 20 (goal), loss -> 10 (return).
        ToyModel m;
        m.nodes = {{0, {0, 10, 1}}, {1, {0, 0, -1}}, {10, {1, 20, 10}}};
        m.goals = {{20, true}};
        const Figures f = solve(m);
        // From 0: goal = 0.5 + 0.25 goal  =>  goal = 2/3.
        EXPECT_DOUBLE_EQ(f.goal, 2.0 / 3.0);
        EXPECT_DOUBLE_EQ(f.stop, 1.0 / 3.0);
        // Spins from 10: 2. From 0: s = 1 + 0.5*2 + 0.5*(1 + 0.5 s)  =>  s = 10/3.
        EXPECT_DOUBLE_EQ(f.spins, 10.0 / 3.0);
        EXPECT_EQ(f.levels, 2u);
        EXPECT_EQ(f.states, 3u);
    }
}

TEST(ExactOdds, GuardFiresOnCraftedCycles)
{
    struct Case {
        const char *name;
        std::map<int, ToyModel::Node> nodes;
        const char *message;
    } cases[] = {
        {"within a level", {{0, {0, 1, 99}}, {1, {0, 2, 99}}, {2, {0, 1, 99}}}, "state 1"},
        {"through a win to itself", {{0, {0, 1, 99}}, {1, {0, 1, 99}}}, "state 1"},
        {"between levels", {{0, {0, 5, 99}}, {5, {1, 0, 99}}}, "state 0"},
        {"a level that is never left", {{0, {0, 1, 0}}, {1, {0, 0, 0}}}, "never ends"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ToyModel m;
        m.nodes = c.nodes;
        try {
            solve(m);
            ADD_FAILURE() << "no error";
        }
        catch (const OddsError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ExactOdds, DeepGraphsNeedNoDeepRecursion)
{
    // A chain of a million states: a recursive search would overflow the stack.
    constexpr int kLength = 1000000;
    struct Chain : ToyModel {
        bool live(int s) { return s < kLength; }
        int next(int s, bool) { return s + 1; }
        bool same_level(int, int) const { return true; }
    } m;
    const Figures f = quillon::odds::solve(m, [](std::size_t, std::size_t) {});
    EXPECT_DOUBLE_EQ(f.spins, kLength);
    EXPECT_DOUBLE_EQ(f.stop, 1.0);
}

TEST(LevelSweep, AgreesWithTheReference)
{
    struct Case {
        const char *name;
        RunSettings<NativeArith> set;
        double win;
        bool on_grid;
    } cases[] = {
        {"whole units, int amounts", settings(I(1), I(200), I(50), I(200)), kSingleZeroWin, true},
        {"whole units, double-zero wheel", settings(I(2), I(100), I(40), I(60)), kDoubleZeroWin,
         true},
        {"half units, an int start", settings(R(0.5), I(100), I(20), I(60)), kSingleZeroWin, true},
        {"a unit not exact in binary", settings(R(0.1), R(10.0), R(2.0), R(5.0)), kSingleZeroWin,
         true},
        {"0.3 from 50.5", settings(R(0.3), R(50.5), R(5.0), R(30.0)), kSingleZeroWin, true},
        {"a balance in cents", settings(I(1), R(100.37), I(10), I(50)), kDoubleZeroWin, true},
        {"cents, double zero", settings(R(0.05), R(3.0), R(0.5), R(2.0)), kDoubleZeroWin, true},
        // A stake of odd cents pays half cents, which round either way.
        {"an odd-cent stake", settings(R(0.005), R(0.5), R(0.1), R(0.3)), kSingleZeroWin, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Figures want = reference_odds(c.set, c.win);
        const Figures got = sweep(c.set, c.win);
        expect_same_figures(got, want);
        EXPECT_EQ(got.states, want.states);
        EXPECT_EQ(got.levels, want.levels);
        // Whether the sweep did the work itself: the reference search it
        // falls back to cannot hold a single state here.
        Control ctl;
        ctl.max_held = 0;
        if (c.on_grid) {
            EXPECT_EQ(quillon::odds::exact_odds(c.set, c.win, ctl, 4, [] {}).states, want.states);
        }
        else {
            EXPECT_THROW(quillon::odds::exact_odds(c.set, c.win, ctl, 4, [] {}), OddsError);
        }
    }
}

TEST(LevelSweep, CellsCountedBeforeTheSweep)
{
    // Whole cents: one state a cell, so the count is the sweep's own until
    // chances underflow deep in a level, whose cells are then no states; a
    // unit not exact in binary holds one state or more a cell.
    struct Case {
        const char *name;
        RunSettings<NativeArith> set;
        bool whole;
        bool underflows = false;
    } cases[] = {
        {"whole units", settings(I(1), I(200), I(50), I(200)), true},
        {"half a loss limit", settings(I(1), I(1000), I(100), I(500)), true, true},
        {"quarters", settings(R(0.25), I(100), I(10), I(50)), true},
        {"two, a goal in halves", settings(I(2), I(500), R(125.5), I(250)), true},
        {"a floor in cents", settings(R(0.5), R(100.37), I(20), R(50.5)), false},
        {"deep levels", settings(R(0.5), I(1000), I(200), I(1000)), true, true},
        {"0.1", settings(R(0.1), R(20.0), R(3.0), R(8.0)), false},
        {"0.3 from 50.5", settings(R(0.3), R(50.5), R(5.0), R(30.0)), false},
        {"0.05 at a tied floor", settings(R(0.05), I(10), I(2), I(10)), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunModel m(c.set, kSingleZeroWin);
        const auto grid = quillon::odds::sweep::grid_of(m, c.set, m.start(), 1u << 30);
        ASSERT_TRUE(grid);
        ASSERT_EQ(grid->whole, c.whole);
        const Figures f = sweep(c.set, kSingleZeroWin);
        const std::uint64_t cells = quillon::odds::grid_cells(c.set, *grid, 1u << 30);
        if (c.underflows) {
            EXPECT_GT(cells, f.states);
            EXPECT_GT(f.states, cells / 4);
            if (cells < 2'000'000) {
                // The search counts them all, and they change no figure.
                const Figures want = reference_odds(c.set, kSingleZeroWin);
                EXPECT_EQ(want.states, cells);
                expect_same_figures(f, want);
            }
        }
        else if (c.whole) {
            EXPECT_EQ(cells, f.states);
        }
        else {
            EXPECT_LE(cells, f.states);
            EXPECT_GT(cells, f.states / 100);
        }
        // Counting stops past its cap, with an answer above it.
        EXPECT_EQ(quillon::odds::grid_cells(c.set, *grid, cells - 1), cells);
        EXPECT_EQ(quillon::odds::grid_cells(c.set, *grid, cells / 3), cells / 3 + 1);
    }
}

TEST(LevelSweep, CellsCountedBelowTheTableMaximum)
{
    // The live run's maximum stops every stake above it: the count leaves
    // those cells out, and so stays the live sweep's own in whole cents (at
    // most it off them), where the simulator's can be far beyond any budget.
    struct Case {
        const char *name;
        RunSettings<NativeArith> set;
        Amount table_max;
    } cases[] = {
        {"the second stake stopped", settings(I(1), R(10000.0), I(4000), I(4000)), I(2)},
        {"a maximum of 20", settings(I(1), I(200), I(50), I(200)), I(20)},
        {"half units", settings(R(0.5), I(1000), I(200), I(1000)), R(9.75)},
        {"beyond every stake", settings(I(1), I(200), I(50), I(200)), I(1000)},
        {"a floor in cents", settings(R(0.5), R(100.37), I(20), R(50.5)), R(9.75)},
        {"0.1", settings(R(0.1), R(20.0), R(3.0), R(8.0)), R(1.5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quillon::odds::LiveSettings live;
        live.run = c.set;
        live.has_table_max = true;
        live.table_max = c.table_max;
        quillon::odds::LiveModel m(live, kSingleZeroWin);
        auto grid = quillon::odds::sweep::grid_of(m, c.set, m.start(), 1u << 30);
        ASSERT_TRUE(grid);
        grid->ends = quillon::odds::live_cents_ends(live);
        grid->ends.fit();
        Control ctl;
        const auto solved = quillon::odds::live_sweep(live, kSingleZeroWin, ctl, 4, [] {});
        ASSERT_TRUE(solved);
        const std::uint64_t cells = quillon::odds::grid_cells(c.set, *grid, 1u << 30);
        if (grid->whole) {
            EXPECT_EQ(cells, solved->states);
        }
        else {
            EXPECT_LE(cells, solved->states);
            EXPECT_GT(cells, solved->states / 100);
        }
    }
}

TEST(LevelSweep, DoublesOfAStakeMergedWhereNoTestIsATie)
{
    // 0.3 from 50 with a floor of 25: every balance less its stake is 20
    // cents modulo 30, the floor 10, so no loop test is a tie and each
    // cell's doubles are one state, swept in whole cents; from 50.5 with a
    // floor of 20.5 both are 10 and the doubles stay states of their own.
    // A goal and a floor between cents meet the whole-cent limits' rounding.
    struct Case {
        const char *name;
        RunSettings<NativeArith> set;
        double win;
        bool merged;
    } cases[] = {
        {"0.3 from 50", settings(R(0.3), R(50.0), R(5.0), R(25.0)), kSingleZeroWin, true},
        {"0.3 from 100, double zero", settings(R(0.3), R(100.0), R(10.0), R(50.0)), kDoubleZeroWin,
         true},
        {"0.3, a goal and a floor between cents", settings(R(0.3), R(50.0), R(5.003), R(24.996)),
         kSingleZeroWin, true},
        {"0.3 from 50.5", settings(R(0.3), R(50.5), R(5.0), R(30.0)), kSingleZeroWin, false},
        {"0.1, a floor at 0", settings(R(0.1), R(10.0), R(2.0), R(10.0)), kSingleZeroWin, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunModel m(c.set, c.win);
        auto grid = quillon::odds::sweep::grid_of(m, c.set, m.start(), 1u << 30);
        ASSERT_TRUE(grid);
        EXPECT_EQ(quillon::odds::sweep::drift_decides_nothing(c.set, *grid), c.merged);
        quillon::odds::sweep::in_cents_where_drift_decides_nothing(c.set, *grid);
        EXPECT_EQ(grid->cents, c.merged);
        const Figures want = reference_odds(c.set, c.win);
        const Figures got = sweep(c.set, c.win);
        expect_same_figures(got, want);
        EXPECT_EQ(got.levels, want.levels);
        if (c.merged) {
            // A state a cell, as the count before the sweep has it.
            EXPECT_EQ(got.states, quillon::odds::grid_cells(c.set, *grid, 1u << 30));
            EXPECT_LT(got.states * 5, want.states);
        }
        else {
            EXPECT_EQ(got.states, want.states);
        }
    }
}

TEST(LevelSweep, RunOfDoublesStepsAsEachDoubleDoes)
{
    // A run of a stake's doubles moved by x + c as a whole must land each
    // chance where the double's own sum lands: the cases where it moves as
    // a whole, and those where it must not (rounding ties to even, which
    // pair the doubles, and a binade's edge, where the spacing changes).
    using quillon::odds::sweep::bits_of;
    using quillon::odds::sweep::double_of;
    using quillon::odds::sweep::Masses;
    using quillon::odds::sweep::move_run;
    using quillon::odds::sweep::StakeRun;
    struct Case {
        const char *name;
        double near;  // the run starts `before` doubles below it
        std::uint64_t before;
        std::size_t len;
        double c;
        bool alike;
    } cases[] = {
        {"0.1's loss, stake 6.2", 6.2, 40, 97, 0.4, true},
        {"0.1's win, stake 49.8", 49.8, 300, 700, -0.2, true},
        {"0.1's loss on a tie, stake 1.4", 1.4, 30, 61, 0.4, false},
        {"0.1's win on a tie, stake 0.8", 0.8, 10, 23, -0.2, false},
        {"the same, a double on", 0.8, 9, 22, -0.2, false},
        {"0.1's loss on a tie, a double on", 1.4, 29, 60, 0.4, false},
        {"a loss across 8", 7.8, 5, 40, 0.4, false},
        {"a win down across 16", 16.0, 3, 50, -0.2, false},
        {"a run across 2", 2.0, 20, 41, 0.4, false},
        {"0.2's loss, stake 30.4", 30.4, 100, 333, 0.8, true},
        {"0.05's win, stake 3.3", 3.3, 64, 129, -0.1, true},
        {"one double", 0.2, 0, 1, 0.4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t base = bits_of(c.near) - c.before;
        std::vector<double> mass(c.len);
        for (std::size_t i = 0; i < c.len; ++i) {
            mass[i] = i % 3 == 1 ? 0.0 : 1.0 + static_cast<double>(i);  // holes too
        }
        EXPECT_EQ(quillon::odds::sweep::moves_alike(base, c.len, c.c), c.alike);
        Masses out;
        std::uint64_t to_base = 0;
        std::size_t to_len = 0;
        const double *to =
            move_run(StakeRun{base, mass.data(), c.len}, c.c, 0.5, out, &to_base, &to_len);
        std::map<std::uint64_t, double> want;
        for (std::size_t i = 0; i < c.len; ++i) {
            want[bits_of(double_of(base + i) + c.c)] += 0.5 * mass[i];
        }
        ASSERT_EQ(to_base, want.begin()->first);
        ASSERT_EQ(to_len, want.rbegin()->first - to_base + 1);
        for (std::size_t i = 0; i < to_len; ++i) {
            const auto it = want.find(to_base + i);
            EXPECT_EQ(to[i], it == want.end() ? 0.0 : it->second) << "double " << i;
        }
    }
}

TEST(LevelSweep, CellOfTwoRunsHoldsEachDoublesChances)
{
    // A cell's doubles are the run lost into it and the run won into it,
    // each read with its step's factor: every double's chance is the sum of
    // the two (0 where a run does not reach it), its total their sum.
    using quillon::odds::sweep::merge_runs;
    using quillon::odds::sweep::StakeRun;
    struct Case {
        const char *name;
        std::uint64_t a_at, a_len, b_at, b_len;  // from the cell's first double
    } cases[] = {
        {"the loss alone", 0, 45, 0, 0},          {"the win alone", 0, 0, 0, 7},
        {"overlapping", 0, 40, 17, 50},           {"the win first", 9, 30, 0, 20},
        {"one inside the other", 0, 100, 33, 21}, {"apart, zeros between", 0, 5, 26, 19},
        {"the same doubles", 0, 64, 0, 64},
    };
    const std::uint64_t base = 4607182418800017408u;  // 1.0
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> a(c.a_len), b(c.b_len);
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = i % 5 == 2 ? 0.0 : 1.0 / static_cast<double>(i + 3);
        }
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = i % 4 == 1 ? 0.0 : 0.7 / static_cast<double>(i + 1);
        }
        const double fa = 0.35, fb = 0.65;
        const std::size_t n = std::max(c.a_at + c.a_len, c.b_at + c.b_len);
        const StakeRun lost{base + c.a_at, a.data(), a.size(), fa};
        const StakeRun won{base + c.b_at, b.data(), b.size(), fb};
        std::vector<double> want(n, 0.0);
        double total = 0;
        std::uint64_t met = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double x = 0.0;
            if (i >= c.a_at && i < c.a_at + c.a_len) {
                x = x + a[i - c.a_at] * fa;
            }
            if (i >= c.b_at && i < c.b_at + c.b_len) {
                x = x + b[i - c.b_at] * fb;
            }
            want[i] = x;
            total += x;
            met += x != 0.0 ? 1 : 0;
        }
        std::vector<double> got(n, -1.0);
        const auto sum = merge_runs(got.data(), base, n, lost, won);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(got[i], want[i]) << "double " << i;
        }
        EXPECT_EQ(sum.met, met);
        EXPECT_NEAR(sum.mass, total, 1e-15 * total);
    }
}

// The exits of a level (Exit) or of its profile (ExitAt) from the two
// sweepers, bit for bit; the generic sweeper's exits of no chance left out.
template <class Exit>
void expect_same_exits(const std::vector<Exit> &got, const std::vector<Exit> &want)
{
    std::vector<Exit> kept;
    for (const Exit &e : want) {
        if (e.chance != 0.0) {
            kept.push_back(e);
        }
    }
    ASSERT_EQ(got.size(), kept.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].level, kept[i].level);
        EXPECT_EQ(got[i].chance, kept[i].chance);
        EXPECT_EQ(got[i].spins, kept[i].spins);
    }
}

// A level's figures from the two sweepers, bit for bit; exits of no chance
// (the generic sweeper keeps those) left out.
void expect_same_level(const quillon::odds::sweep::LevelResult &got,
                       const quillon::odds::sweep::LevelResult &want)
{
    for (int i = 0; i < quillon::odds::kEndClasses; ++i) {
        EXPECT_EQ(got.tally.outcome[i], want.tally.outcome[i]) << "class " << i;
    }
    EXPECT_EQ(got.tally.spins, want.tally.spins);
    EXPECT_EQ(got.tally.spins_sq, want.tally.spins_sq);
    EXPECT_EQ(got.tally.balance, want.tally.balance);
    EXPECT_EQ(got.tally.leave, want.tally.leave);
    EXPECT_EQ(got.return_spins, want.return_spins);
    EXPECT_EQ(got.states, want.states);
    expect_same_exits(got.exits, want.exits);
}

void expect_same_profile(const quillon::odds::sweep::LevelProfile &got,
                         const quillon::odds::sweep::LevelProfile &want)
{
    EXPECT_EQ(got.occupied, want.occupied);
    EXPECT_EQ(got.ended, want.ended);
    EXPECT_EQ(got.returned, want.returned);
    expect_same_exits(got.exits, want.exits);
}

TEST(LevelSweep, WholeCentsLevelsAreTheSimulatorsStepByStep)
{
    // The whole-cents sweeper takes each cell's balance from its place and
    // sweeps the middle of a row without a test; the generic one steps every
    // state by the simulator's own progression of amounts, which is exact
    // on these settings. Every level, and every sum in it, is the same to
    // the last bit: where a row's losses start to stay live and its wins
    // start to leave, a table maximum inside the stakes' range, chances that
    // underflow deep in a level, an int start's own level, and a level's
    // profile cut at a horizon.
    using quillon::odds::LiveSettings;
    using quillon::odds::sweep::CentsEnds;
    using quillon::odds::sweep::Grid;
    using quillon::odds::sweep::LevelProfile;
    struct Case {
        const char *name;
        RunSettings<NativeArith> set;
        double win;
        std::optional<Amount> table_max;  // the live run's, where given
        std::size_t horizon = 0;          // profiles up to it, where not 0
        bool underflows = false;          // states whose chance underflows, left out
    } cases[] = {
        {"int amounts", settings(I(1), I(200), I(50), I(200)), kSingleZeroWin, {}},
        {"a float start, double zero", settings(I(1), R(200.0), I(50), I(200)), kDoubleZeroWin, {}},
        {"half units", settings(R(0.5), I(100), I(20), I(60)), kSingleZeroWin, {}},
        {"quarters", settings(R(0.25), R(40.25), R(7.75), I(40)), kDoubleZeroWin, {}},
        {"a goal beyond the losses", settings(I(2), I(100), I(300), I(60)), kSingleZeroWin, {}},
        {"chances that underflow",
         settings(I(1), I(1000), I(100), I(500)),
         kSingleZeroWin,
         {},
         0,
         true},
        {"a table maximum of 20", settings(I(1), I(300), I(60), I(200)), kSingleZeroWin, I(20)},
        {"a maximum in half units", settings(R(0.5), I(150), I(30), I(150)), kDoubleZeroWin,
         R(7.75)},
        {"a maximum beyond every stake", settings(I(1), I(200), I(50), I(200)), kSingleZeroWin,
         I(1000)},
        {"profiles cut at 25 spins", settings(I(1), I(200), I(50), I(200)), kSingleZeroWin, {}, 25},
        {"profiles cut at 140 spins, a maximum", settings(R(0.5), I(150), I(30), I(150)),
         kSingleZeroWin, I(5), 140},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LiveSettings live;
        live.run = c.set;
        live.has_table_max = c.table_max.has_value();
        live.table_max = c.table_max.value_or(I(0));
        auto check = [&](auto model, const CentsEnds &ends) {
            auto grid = quillon::odds::sweep::grid_of(model, c.set, model.start(), 1u << 30);
            ASSERT_TRUE(grid);
            ASSERT_TRUE(grid->whole);
            grid->ends = ends;
            grid->ends.fit();
            const Grid &g = *grid;
            const auto start = model.start();
            Control ctl;
            quillon::odds::sweep::Sweeper<decltype(model)> steps(model, g, ctl, c.win, false,
                                                                 c.horizon);
            quillon::odds::sweep::WholeSweeper whole(g, ctl, c.win, 1.0 - c.win);
            whole.horizon = c.horizon;
            LevelProfile want_profile, got_profile;
            if (c.horizon != 0) {
                steps.profile = &want_profile;
                whole.profile = &got_profile;
            }
            std::uint64_t states = 0;
            for (std::size_t level = 0; level <= g.levels; ++level) {
                const bool own = level == g.levels;
                if (own && !g.int_start) {
                    break;
                }
                SCOPED_TRACE(own ? std::string("the start's own level")
                                 : "level " + std::to_string(level));
                const auto peak =
                    own ? start.last_balance : quillon::odds::sweep::peak_amount(g, level);
                const std::int64_t peak_c =
                    g.p0 + (own ? 0 : static_cast<std::int64_t>(level) * g.step);
                const std::size_t first = own ? 0 : level + 1;
                const auto want = steps.level(
                    own ? start : decltype(start){peak, peak, start.bet_amount}, peak_c, first);
                const auto got = whole.level(peak_c, first, !own);
                expect_same_level(got, want);
                if (c.horizon != 0) {
                    expect_same_profile(got_profile, want_profile);
                }
                states += got.states;
            }
            // The reference search counts every state, the sweeps those
            // with a chance.
            if (c.horizon == 0 && !live.has_table_max) {
                const std::uint64_t all = reference_odds(c.set, c.win).states;
                if (c.underflows) {
                    EXPECT_LT(states, all);
                }
                else {
                    EXPECT_EQ(states, all);
                }
            }
        };
        if (c.table_max) {
            check(quillon::odds::LiveModel(live, c.win), quillon::odds::live_cents_ends(live));
        }
        else {
            check(RunModel(c.set, c.win), CentsEnds{});
        }
    }
}

TEST(LevelSweep, WholeCentsProbeStopsAfterTheRowThatPassesItsLimit)
{
    // The driver projects the work of the settings from a probe of the top
    // level: its states up to the row where they pass the limit.
    for (const auto &set :
         {settings(I(1), I(1000), I(100), I(500)), settings(R(0.5), I(150), I(30), I(150))}) {
        RunModel m(set, kSingleZeroWin);
        const auto grid = quillon::odds::sweep::grid_of(m, set, m.start(), 1u << 30);
        ASSERT_TRUE(grid && grid->whole);
        const std::size_t top = grid->levels - 1;
        const std::int64_t peak = grid->p0 + static_cast<std::int64_t>(top) * grid->step;
        auto probe = [&](std::uint64_t limit) {
            Control ctl;
            quillon::odds::sweep::WholeSweeper sw(*grid, ctl, kSingleZeroWin, 1.0 - kSingleZeroWin);
            sw.work_limit = limit;
            return sw.level(peak, top + 1, true);
        };
        const auto full = probe(std::numeric_limits<std::uint64_t>::max());
        ASSERT_GT(full.states, 1000u);
        struct Case {
            std::uint64_t limit, least, most;
        } cases[] = {
            {0, 1, 1},  // the entry's row alone
            {full.states / 2, full.states / 2 + 1, full.states - 1},
            {full.states - 1, full.states, full.states},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.limit);
            const auto r = probe(c.limit);
            EXPECT_GE(r.states, c.least);
            EXPECT_LE(r.states, c.most);
            EXPECT_EQ(r.work, r.states);
        }
    }
}

TEST(LevelSweep, SameFiguresOnAnyNumberOfThreads)
{
    // Each level is swept by one thread and the levels are combined in one
    // order, so the figures do not depend on the threads at all.
    for (const auto &set :
         {settings(I(1), I(300), I(60), I(200)), settings(R(0.1), R(20.0), R(3.0), R(8.0))}) {
        const Figures one = sweep(set, kSingleZeroWin, 1);
        for (unsigned threads : {2u, 7u, 64u}) {
            const Figures many = sweep(set, kSingleZeroWin, threads);
            EXPECT_EQ(many.goal, one.goal);
            EXPECT_EQ(many.spins, one.spins);
            EXPECT_EQ(many.final_balance, one.final_balance);
            EXPECT_EQ(many.states, one.states);
        }
    }
}

TEST(LevelSweep, BudgetAndStop)
{
    const auto big = settings(R(0.1), R(100.0), R(10.0), R(50.0));  // 124 M states
    {
        SCOPED_TRACE("a budget passed");
        for (const auto &set : {big, settings(I(1), I(1000), I(100), I(500)),
                                settings(I(1), I(100), I(100000000), I(50))}) {
            Control ctl;
            ctl.max_states = 100000;
            try {
                quillon::odds::exact_odds(set, kSingleZeroWin, ctl, 4, [] {});
                ADD_FAILURE() << "no error";
            }
            catch (const OddsError &e) {
                EXPECT_NE(std::string(e.what()).find("more than 100000 states"), std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("use the estimate"), std::string::npos);
                EXPECT_NE(std::string(e.what()).find("scripts/run estimate --base-unit "),
                          std::string::npos);
            }
        }
    }
    {
        SCOPED_TRACE("a budget the work fits, projected from the top levels");
        // The budget counts 24 a cell and 1 for every 5 doubles: well under
        // the doubles here, and under them as the projections put it.
        const std::uint64_t states = sweep(big, kSingleZeroWin).states;
        Control ctl;
        ctl.max_states = states * 5 / 4;
        EXPECT_EQ(quillon::odds::exact_odds(big, kSingleZeroWin, ctl, 4, [] {}).states, states);
    }
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference stopped by its watcher"
                               : "sweep stopped by its watcher");
        struct Stop {};
        int calls = 0;
        Control ctl;
        auto watch = [&] {
            if (++calls == 2) {
                throw Stop{};
            }
        };
        EXPECT_THROW(reference ? quillon::odds::reference_odds(big, kSingleZeroWin, ctl, watch)
                               : quillon::odds::exact_odds(big, kSingleZeroWin, ctl, 1, watch),
                     Stop);
        EXPECT_TRUE(ctl.stop.load());
        EXPECT_GT(ctl.states.load(), 0u);
    }
}

}  // namespace
