// The exact odds search: its answers against a brute-force sum over spin
// sequences, the renewal on toy graphs with known answers, and the guard on
// crafted graphs that break the acyclic structure.
#include "odds/core/exact_odds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using quillon::Amount;
using quillon::NativeArith;
using quillon::RunSettings;
using quillon::odds::exact_odds;
using quillon::odds::Figures;
using quillon::odds::kDoubleZeroWin;
using quillon::odds::kSingleZeroWin;
using quillon::odds::OddsError;
using quillon::odds::RunModel;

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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunModel m(c.set, c.win);
        const BruteForce bf(m, c.depth);
        ASSERT_LT(bf.unfinished, 1e-12) << "cut too early to compare";
        const Figures f = exact_odds(c.set, c.win);
        // The unfinished sequences could still end either way.
        const double slack = static_cast<double>(bf.unfinished) + 1e-13;
        EXPECT_NEAR(f.goal, static_cast<double>(bf.goal), slack);
        EXPECT_NEAR(f.stop, static_cast<double>(bf.stop), slack);
        EXPECT_NEAR(f.spins, static_cast<double>(bf.spins), 1e-9);
        EXPECT_NEAR(f.final_balance, static_cast<double>(bf.balance), 1e-9);
        EXPECT_GT(f.levels, 1u) << "the case should leave its first peak";
    }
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Figures f = exact_odds(c.set, kSingleZeroWin);
        EXPECT_EQ(f.goal, c.goal);
        EXPECT_EQ(f.stop, 1.0 - c.goal);
        EXPECT_EQ(f.spins, 0.0);
        EXPECT_EQ(f.final_balance, 100.0);
        EXPECT_EQ(f.states, 1u);
    }
}

TEST(ExactOdds, IntAndFloatAmountsGiveTheSameChance)
{
    // The int run keeps an int peak until its first win; the states differ,
    // the chances do not.
    const Figures whole = exact_odds(settings(I(1), I(100), I(10), I(50)), kSingleZeroWin);
    const Figures real = exact_odds(settings(R(1.0), R(100.0), R(10.0), R(50.0)), kSingleZeroWin);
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
    EXPECT_THROW(exact_odds(big, kSingleZeroWin, [&] {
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
    try {
        exact_odds(settings(R(0.003), R(1.0), R(1.0), R(0.5)), kSingleZeroWin);
        FAIL() << "no error";
    }
    catch (const OddsError &e) {
        EXPECT_NE(std::string(e.what()).find("seen again"), std::string::npos) << e.what();
    }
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
    return quillon::odds::solve(m, [] {});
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
    const Figures f = quillon::odds::solve(m, [] {});
    EXPECT_DOUBLE_EQ(f.spins, kLength);
    EXPECT_DOUBLE_EQ(f.stop, 1.0);
}

}  // namespace
