// The live run's exact odds and the run length: the search with renewal
// points against a brute-force sum over every spin sequence in both modes
// and at a low table maximum, against the simulator's search where the two
// games coincide, and the spin-by-spin length against the same sums.
#include "odds/core/live_odds.hpp"
#include "odds/core/live_sweep.hpp"
#include "odds/core/run_length.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using quillon::Amount;
using quillon::NativeArith;
using quillon::RunSettings;
using quillon::odds::kDoubleZeroWin;
using quillon::odds::kOutcomes;
using quillon::odds::kSingleZeroWin;
using quillon::odds::LiveModel;
using quillon::odds::LiveSettings;
using quillon::odds::OddsError;
using quillon::odds::RunModel;
using quillon::odds::Solution;

constexpr std::uint64_t kSteps = 2'000'000'000;

Amount I(std::int64_t v) { return Amount::integer(v); }
Amount R(double v) { return Amount::real(v); }

LiveSettings live(Amount u, Amount initial, Amount goal, Amount max_loss, bool conservative,
                  const Amount *table_max = nullptr)
{
    LiveSettings s;
    s.run = RunSettings<NativeArith>{u, initial, goal, max_loss};
    s.conservative = conservative;
    if (table_max != nullptr) {
        s.has_table_max = true;
        s.table_max = *table_max;
    }
    return s;
}

// Every spin sequence up to `depth` spins, in long double.
template <class Model>
struct BruteForce {
    long double outcome[kOutcomes] = {};
    long double spins = 0, spins_sq = 0, balance = 0;
    long double unfinished = 0;      // mass of the sequences still running at the cut
    std::vector<long double> ended;  // by length

    BruteForce(Model &m, int depth) : ended(static_cast<std::size_t>(depth) + 1, 0.0L)
    {
        walk(m, m.start(), 1.0L, 0, depth);
    }

    void walk(Model &m, const typename Model::State &s, long double w, int spun, int depth)
    {
        if (!m.live(s)) {
            outcome[m.outcome(s)] += w;
            spins += w * spun;
            spins_sq += w * spun * spun;
            balance += w * m.balance(s);
            ended[static_cast<std::size_t>(spun)] += w;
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

struct Case {
    const char *name;
    LiveSettings set;
    double win;
    int depth;
    std::size_t min_renewals;  // at least this many: the capped states are met
};

Amount kMax3 = R(2.5);  // 2 fits, 6 does not and half of it is above: Table Limit
Amount kMax10 = I(10);  // 14 does not fit, half of it does: Tied
Amount kMax30 = I(30);

std::vector<Case> brute_cases()
{
    return {
        {"normal, loss limit", live(I(1), I(30), I(3), I(16), false), kSingleZeroWin, 30, 0},
        {"conservative, loss limit", live(I(1), I(30), I(4), I(16), true), kSingleZeroWin, 34, 3},
        {"conservative, double zero", live(I(1), I(30), I(4), I(16), true), kDoubleZeroWin, 34, 3},
        {"conservative, table maximum 10", live(I(1), I(30), I(4), I(40), true, &kMax10),
         kSingleZeroWin, 34, 3},
        {"normal, table maximum 2.5", live(I(1), I(30), I(3), I(40), false, &kMax3), kSingleZeroWin,
         20, 0},
        {"conservative, cents", live(R(0.05), R(1.5), R(0.2), R(0.8), true), kSingleZeroWin, 34, 3},
    };
}

TEST(LiveOdds, MatchesEverySpinSequence)
{
    for (const Case &c : brute_cases()) {
        SCOPED_TRACE(c.name);
        LiveModel m(c.set, c.win);
        const BruteForce<LiveModel> bf(m, c.depth);
        ASSERT_LT(bf.unfinished, 1e-6) << "cut too early to compare";
        const Solution s = quillon::odds::live_odds(c.set, c.win);
        // The unfinished sequences could still end any way, and later.
        const double slack = static_cast<double>(bf.unfinished) * 1.01 + 1e-13;
        for (int i = 0; i < kOutcomes; ++i) {
            EXPECT_NEAR(s.value.outcome[i], static_cast<double>(bf.outcome[i]), slack) << i;
        }
        EXPECT_NEAR(s.value.balance, static_cast<double>(bf.balance), 100 * slack);
        EXPECT_GE(s.value.spins, static_cast<double>(bf.spins) - 1e-9);
        EXPECT_NEAR(s.value.spins, static_cast<double>(bf.spins), 1e3 * slack);
        EXPECT_NEAR(s.value.spins_sq, static_cast<double>(bf.spins_sq), 1e5 * slack);
        EXPECT_GE(s.renewals, c.min_renewals + s.levels) << s.renewals << " " << s.levels;
    }
}

TEST(LiveOdds, IntAndFloatAmountsGiveTheSameFigures)
{
    // The two kinds make different states (an int peak until the first
    // win) and the search meets them in another order.
    const Solution whole =
        quillon::odds::live_odds(live(I(1), I(100), I(10), I(30), true, &kMax30), kSingleZeroWin);
    const Solution real = quillon::odds::live_odds(
        live(R(1.0), R(100.0), R(10.0), R(30.0), true, &kMax30), kSingleZeroWin);
    EXPECT_NE(whole.states, real.states);
    for (int i = 0; i < kOutcomes; ++i) {
        EXPECT_NEAR(whole.value.outcome[i], real.value.outcome[i], 1e-14);
    }
    EXPECT_NEAR(whole.value.spins_sq, real.value.spins_sq, 1e-10);
}

TEST(LiveOdds, EveryOutcomeClassIsReached)
{
    // Won and Lost at a loss limit; Tied when the whole stake passes the
    // maximum and half of it does not; Table Limit when half of it does.
    const Solution lost = quillon::odds::live_odds(brute_cases()[0].set, kSingleZeroWin);
    EXPECT_GT(lost.value.outcome[0], 0.0);
    EXPECT_GT(lost.value.outcome[1], 0.0);
    const Solution tied = quillon::odds::live_odds(brute_cases()[3].set, kSingleZeroWin);
    EXPECT_GT(tied.value.outcome[3], 0.0);
    EXPECT_EQ(tied.value.outcome[1], 0.0);
    const Solution limit = quillon::odds::live_odds(brute_cases()[4].set, kSingleZeroWin);
    EXPECT_GT(limit.value.outcome[2], 0.0);
    EXPECT_EQ(limit.value.outcome[3], 0.0);
    for (const Solution *s : {&lost, &tied, &limit}) {
        double total = 0;
        for (double x : s->value.outcome) {
            total += x;
        }
        EXPECT_NEAR(total, 1.0, 1e-14);
    }
}

TEST(LiveOdds, NormalModeWithoutMaximumIsTheSimulatorsGame)
{
    // The live peak skips the simulator's second rounding, which changes no
    // amount (rounding a rounded amount gives it back); with every bet
    // settled before the end, the two runs are one game.
    const RunSettings<NativeArith> sets[] = {
        {I(1), I(200), I(50), I(200)},
        {R(1.0), R(100.005), R(10.0), R(50.0)},
        {R(0.05), R(10.0), R(1.0), R(5.0)},
        {I(2), I(100), I(30), I(60)},
    };
    for (const auto &run : sets) {
        SCOPED_TRACE(quillon::odds::amount_text(run.base_unit));
        LiveSettings set;
        set.run = run;
        const Solution s = quillon::odds::live_odds(set, kSingleZeroWin);
        const auto f = quillon::odds::reference_odds(run, kSingleZeroWin);
        EXPECT_NEAR(s.value.outcome[0], f.goal, 1e-13);
        // The stop is "Lost" but where the outcome rule's rounded stake
        // says otherwise (below).
        EXPECT_NEAR(s.value.outcome[1] + s.value.outcome[3], f.stop, 1e-13);
        EXPECT_NEAR(s.value.spins, f.spins, 1e-10);
        EXPECT_NEAR(s.value.balance, f.final_balance, 1e-10);
        EXPECT_EQ(s.states, f.states);
        // And the renewal search on the simulator's model is its own search.
        RunModel m(run, kSingleZeroWin);
        const Solution r = quillon::odds::solve_with_renewals(m);
        EXPECT_NEAR(r.value.outcome[0], f.goal, 1e-13);
        EXPECT_NEAR(r.value.spins, f.spins, 1e-10);
        EXPECT_EQ(r.renewals, r.levels);
    }
}

TEST(LiveOdds, WhereTheGamesDiffer)
{
    // A stake of float cents carries the sums' binary error (0.05 + 0.2 is
    // not 0.25): the stop test compares the stake itself, the loss rule
    // the rounded stake, so some runs stopped at the loss limit are "Tied".
    {
        const LiveSettings cents = live(R(0.05), R(10.0), R(1.0), R(5.0), false);
        const Solution s = quillon::odds::live_odds(cents, kSingleZeroWin);
        EXPECT_GT(s.value.outcome[3], 1e-9);
        const LiveSettings whole = live(I(5), I(1000), I(100), I(500), false);
        EXPECT_EQ(quillon::odds::live_odds(whole, kSingleZeroWin).value.outcome[3], 0.0);
    }
    const LiveSettings normal = live(I(1), I(200), I(50), I(200), false);
    const LiveSettings careful = live(I(1), I(200), I(50), I(200), true);
    const Amount low = I(20);
    const LiveSettings capped = live(I(1), I(200), I(50), I(200), false, &low);
    const double sim = quillon::odds::reference_odds(normal.run, kSingleZeroWin).goal;
    const double n = quillon::odds::live_odds(normal, kSingleZeroWin).value.outcome[0];
    const double c = quillon::odds::live_odds(careful, kSingleZeroWin).value.outcome[0];
    const Solution t = quillon::odds::live_odds(capped, kSingleZeroWin);
    EXPECT_NEAR(n, sim, 1e-13);
    EXPECT_GT(std::fabs(c - sim), 1e-3);
    EXPECT_GT(std::fabs(t.value.outcome[0] - sim), 1e-3);
    EXPECT_GT(t.value.outcome[3], 0.0);  // stopped by the maximum with half of it on a target
}

TEST(LiveOdds, LengthDistributionMatchesEverySpinSequence)
{
    for (const Case &c : brute_cases()) {
        SCOPED_TRACE(c.name);
        LiveModel m(c.set, c.win);
        const BruteForce<LiveModel> bf(m, c.depth);
        const auto r = quillon::odds::run_length(m, 1e-15, static_cast<std::size_t>(c.depth),
                                                 1'000'000, kSteps, [](double) {});
        ASSERT_LE(r.ended.size(), bf.ended.size());
        for (std::size_t t = 0; t < bf.ended.size(); ++t) {
            const double exact = t < r.ended.size() ? r.ended[t] : 0.0;
            EXPECT_NEAR(exact, static_cast<double>(bf.ended[t]), 1e-15) << t;
        }
        if (r.ended.size() == bf.ended.size()) {
            EXPECT_NEAR(r.running, static_cast<double>(bf.unfinished), 1e-15);
        }
    }
}

TEST(LiveOdds, LengthDistributionAddsUpToTheExactMean)
{
    // Spin by spin is a search of its own: its moments check the renewal
    // search's on settings too long for every sequence.
    const LiveSettings sets[] = {
        live(I(1), I(100), I(10), I(50), true),
        // A plain state leads to a capped one that leads back to it: the
        // capped state's row is made once no plain state is open.
        live(R(1.0), R(100.0), R(10.0), R(30.0), true, &kMax30),
        live(I(1), I(200), I(50), I(200), true),
    };
    for (const LiveSettings &set : sets) {
        LiveModel m(set, kSingleZeroWin);
        const auto r =
            quillon::odds::run_length(m, 1e-13, 100000, 10'000'000, kSteps, [](double) {});
        ASSERT_TRUE(r.complete);
        double total = 0, mean = 0, sq = 0;
        for (std::size_t t = 0; t < r.ended.size(); ++t) {
            total += r.ended[t];
            mean += static_cast<double>(t) * r.ended[t];
            sq += static_cast<double>(t * t) * r.ended[t];
        }
        const Solution s = quillon::odds::live_odds(set, kSingleZeroWin);
        EXPECT_NEAR(total + r.running, 1.0, 1e-13);
        EXPECT_NEAR(mean, s.value.spins, 1e-7 * s.value.spins);
        EXPECT_NEAR(sq, s.value.spins_sq, 1e-6 * s.value.spins_sq);
        EXPECT_EQ(r.states, s.states);
    }
}

TEST(LiveOdds, LengthStopsAtItsHorizonAndBudget)
{
    const LiveSettings set = live(I(1), I(200), I(50), I(200), false);
    LiveModel m(set, kSingleZeroWin);
    const auto short_run = quillon::odds::run_length(m, 1e-9, 40, 1'000'000, kSteps, [](double) {});
    EXPECT_FALSE(short_run.complete);
    EXPECT_EQ(short_run.ended.size(), 41u);
    EXPECT_GT(short_run.running, 0.5);
    EXPECT_THROW(quillon::odds::run_length(m, 1e-9, 1000, 1000, kSteps, [](double) {}), OddsError);
    // 88015 states: two spins' worth of work and no more.
    const auto budget = quillon::odds::run_length(m, 1e-9, 1000, 1'000'000, 200'000, [](double) {});
    EXPECT_FALSE(budget.complete);
    EXPECT_EQ(budget.ended.size(), 3u);
}

// A model whose level holds a cycle that no renewal point breaks.
struct Loop {
    using State = int;
    using Key = int;
    using KeyHash = std::hash<int>;
    bool mark = false;  // name state 2 a renewal point
    State start() { return 0; }
    bool can_start(int) { return true; }
    bool live(int s) { return s >= 0 && s < 4; }
    int next(int s, bool win) { return win ? -1 : (s == 3 ? 2 : s + 1); }  // 1 -> 2 -> 3 -> 2
    bool goal(int s) { return s == -1; }
    double balance(int s) const { return s; }
    bool same_level(int, int) const { return true; }
    int key(int s) const { return s; }
    bool renewal(int s) const { return mark && s == 2; }
    std::string describe(int s) const { return "state " + std::to_string(s); }
    double win_chance() const { return 0.5; }
};

TEST(LiveOdds, CycleWithoutRenewalPointIsReportedAndOneWithItIsSolved)
{
    Loop plain;
    try {
        quillon::odds::solve_with_renewals(plain);
        ADD_FAILURE() << "no error";
    }
    catch (const OddsError &e) {
        EXPECT_NE(std::string(e.what()).find("seen again"), std::string::npos) << e.what();
    }
    Loop marked;
    marked.mark = true;
    const Solution s = quillon::odds::solve_with_renewals(marked);
    // Every path ends by a win, one spin in two: the spins are geometric
    // with mean 2 and E[T^2] = 6.
    EXPECT_DOUBLE_EQ(s.value.outcome[0], 1.0);
    EXPECT_NEAR(s.value.spins, 2.0, 1e-14);
    EXPECT_NEAR(s.value.spins_sq, 6.0, 1e-13);
}

}  // namespace

namespace {

using quillon::odds::HeldTooMuch;

TEST(LiveOdds, BudgetsBoundWhatIsHeldAndRefuseBeforeTheWork)
{
    // Ten million peaks on the way to the goal: the search would hold them
    // all at once, so it is refused before its first state.
    const LiveSettings far = live(I(1), I(100), I(10'000'000), I(50), false);
    std::size_t most = 0;
    auto states = [&](std::size_t reached, std::size_t held) {
        most = std::max({most, reached, held});
        if (reached > 1000) {
            throw OddsError("budget");
        }
    };
    EXPECT_THROW(quillon::odds::live_odds(far, kSingleZeroWin, states), OddsError);
    EXPECT_EQ(most, 1001u);
    EXPECT_THROW(quillon::odds::live_odds(
                     far, kSingleZeroWin, [](std::size_t, std::size_t) {}, 64 << 20),
                 HeldTooMuch);
    // A search answered within a small room is refused in a smaller one,
    // and the room changes none of its figures.
    const LiveSettings careful = live(I(1), I(200), I(50), I(200), true);
    const Solution roomy = quillon::odds::live_odds(careful, kSingleZeroWin);
    const Solution small = quillon::odds::live_odds(
        careful, kSingleZeroWin, [](std::size_t, std::size_t) {}, 16 << 20);
    EXPECT_EQ(small.value.outcome[0], roomy.value.outcome[0]);
    EXPECT_EQ(small.value.spins_sq, roomy.value.spins_sq);
    EXPECT_EQ(small.states, roomy.states);
    EXPECT_THROW(quillon::odds::live_odds(
                     careful, kSingleZeroWin, [](std::size_t, std::size_t) {}, 2 << 20),
                 HeldTooMuch);
}

TEST(LiveOdds, UnitsWhoseStakeStepsCycleAreExplained)
{
    const std::pair<double, const char *> units[] = {{0.0025, "0.0025"},
                                                     {0.003, "0.003"},
                                                     {0.0035, "0.0035"},
                                                     {0.0125, "0.0125"},
                                                     {0.013, "0.013"}};
    for (const auto &[u, text] : units) {
        for (const bool conservative : {false, true}) {
            SCOPED_TRACE(text);
            try {
                quillon::odds::live_odds(live(R(u), R(100.0), R(10.0), R(50.0), conservative),
                                         kSingleZeroWin);
                ADD_FAILURE() << "no error";
            }
            catch (const OddsError &e) {
                EXPECT_EQ(std::string(e.what()).rfind(std::string("base unit ") + text + " has", 0),
                          0u)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("rather than by half of that"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

// One state that ends with a win, one spin in a million: runs longer than
// any count of spins kept.
struct Slow {
    using State = int;
    using Key = int;
    using KeyHash = std::hash<int>;
    State start() { return 0; }
    bool can_start(int) { return true; }
    bool live(int s) { return s == 0; }
    int next(int, bool win) { return win ? 1 : 0; }
    int key(int s) const { return s; }
    double win_chance() const { return 1e-6; }
};

TEST(LiveOdds, LengthEndsAtTheSmallestNormalDoubleAndItsCountOfSpins)
{
    const LiveSettings set = live(I(1), I(100), I(10), I(50), true);
    LiveModel m(set, kSingleZeroWin);
    const auto r = quillon::odds::run_length(m, 5e-324, std::size_t{1} << 40, 1'000'000, kSteps,
                                             [](double) {});
    EXPECT_TRUE(r.complete);
    EXPECT_LT(r.running, std::numeric_limits<double>::min());
    Slow slow;
    const auto cut =
        quillon::odds::run_length(slow, 1e-9, std::size_t{1} << 40, 10, kSteps, [](double) {});
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.ended.size(), quillon::odds::kMaxLengthSpins + 1);
    EXPECT_NEAR(cut.running,
                std::pow(1.0 - 1e-6, static_cast<double>(quillon::odds::kMaxLengthSpins)), 1e-9);
}

}  // namespace

namespace {

// A setting of the live run and its wheel, named.
struct LiveCase {
    const char *name;
    LiveSettings set;
    double win;
};

// The "Conservative" sweep of `set` against the search with renewal points:
// the same figures to 1e-12 and the same levels, on 3 threads and to the
// last bit on 1. Where chances underflow deep in a level the sweep counts
// fewer states than the search, else the same.
void expect_conservative_sweep_agrees(const LiveSettings &set, double win, bool underflows)
{
    const Solution want = quillon::odds::live_odds(set, win);
    quillon::odds::Control ctl;
    const auto got = quillon::odds::live_sweep(set, win, ctl, 3, [] {});
    ASSERT_TRUE(got.has_value());
    for (int i = 0; i < kOutcomes; ++i) {
        EXPECT_NEAR(got->value.outcome[i], want.value.outcome[i], 1e-12) << i;
    }
    EXPECT_NEAR(got->value.balance, want.value.balance,
                1e-12 * set.run.initial_balance.as_double());
    EXPECT_NEAR(got->value.spins, want.value.spins, 1e-12 * want.value.spins);
    EXPECT_NEAR(got->value.spins_sq, want.value.spins_sq, 1e-12 * want.value.spins_sq);
    if (underflows) {
        EXPECT_LT(got->states, want.states);
    }
    else {
        EXPECT_EQ(got->states, want.states);
    }
    EXPECT_EQ(got->levels, want.levels);
    quillon::odds::Control one;
    const auto alone = quillon::odds::live_sweep(set, win, one, 1, [] {});
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->states, got->states);
    EXPECT_EQ(alone->value.balance, got->value.balance);
    EXPECT_EQ(alone->value.spins_sq, got->value.spins_sq);
}

// The "Conservative" mode on the level sweep against the search with
// renewal points: the same figures and states, where the sweep does the work
// itself (it answers nothing off its grid).
TEST(LiveOdds, ConservativeSweepAgreesWithTheRenewalSearch)
{
    Amount max20 = I(20), max7 = I(7), max_half = R(3.5), max_unreached = I(1000);
    const LiveCase cases[] = {
        {"default session", live(I(1), I(200), I(50), I(200), true), kSingleZeroWin},
        {"double zero", live(I(1), I(100), I(10), I(50), true), kDoubleZeroWin},
        {"float amounts", live(R(1.0), R(100.0), R(10.0), R(50.0), true), kSingleZeroWin},
        {"maximum inside the stakes", live(I(1), I(200), I(50), I(200), true, &max20),
         kSingleZeroWin},
        {"maximum at the third stake", live(I(1), I(100), I(10), I(60), true, &max7),
         kDoubleZeroWin},
        {"Table Limit at the second stake", live(I(1), I(100), I(10), I(60), true, &kMax3),
         kSingleZeroWin},
        {"a maximum of half units", live(R(0.5), R(40.0), R(5.0), R(30.0), true, &max_half),
         kSingleZeroWin},
        {"maximum unreached", live(I(2), I(100), I(30), I(100), true, &max_unreached),
         kSingleZeroWin},
        {"a balance of half units", live(I(1), R(50.5), I(10), I(40), true), kSingleZeroWin},
        {"quarters", live(R(0.25), I(30), I(5), I(20), true), kSingleZeroWin},
        {"a loss limit off the steps", live(I(1), I(100), I(10), R(30.5), true), kSingleZeroWin},
        {"the first stake only", live(I(1), I(100), I(5), I(3), true), kSingleZeroWin},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_conservative_sweep_agrees(c.set, c.win, false);
    }
    // Every outcome is met in the table, and capped states in every case
    // with room for them.
    double seen[kOutcomes] = {};
    for (const auto &c : cases) {
        const Solution s = quillon::odds::live_odds(c.set, c.win);
        for (int i = 0; i < kOutcomes; ++i) {
            seen[i] = std::max(seen[i], s.value.outcome[i]);
        }
    }
    for (int i = 0; i < kOutcomes; ++i) {
        EXPECT_GT(seen[i], 0.01) << i;
    }
}

// Deep in a level the chances of the "Conservative" sweep underflow to 0:
// those cells lead nowhere and are not counted, and the figures stay the
// search's, which keeps every state it reaches.
TEST(LiveOdds, ConservativeSweepPassesOverCellsWhoseChanceUnderflows)
{
    const LiveCase cases[] = {
        {"single zero", live(I(1), I(500), I(5), I(500), true), kSingleZeroWin},
        {"double zero", live(I(1), I(450), I(5), I(450), true), kDoubleZeroWin},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_conservative_sweep_agrees(c.set, c.win, true);
    }
}

// Off whole cents, and with payouts of half cents, the sweep leaves the
// "Conservative" mode to the search.
TEST(LiveOdds, ConservativeSweepLeavesOffGridSettingsToTheSearch)
{
    for (const LiveSettings &set :
         {live(R(0.1), I(20), I(2), I(10), true), live(R(0.5), R(100.37), I(20), I(50), true),
          live(R(0.005), R(0.5), R(0.1), R(0.3), true)}) {
        quillon::odds::Control ctl;
        EXPECT_FALSE(quillon::odds::live_sweep(set, kSingleZeroWin, ctl, 2, [] {}).has_value());
    }
}

}  // namespace
