// The stake progression and the simulated run on native amounts, driven by
// scripted spins.
#include "rules/progression.hpp"
#include "rules/simulation.hpp"
#include "tests/cpp/amount_print.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace {

using quillon::Amount;
using quillon::Draw;
using quillon::NativeArith;
using quillon::RunSettings;
using quillon::Stake;

Amount I(std::int64_t v) { return Amount::integer(v); }
Amount R(double v) { return Amount::real(v); }

// Scripts read as rows of letters; trace() settles a true spin as a win and a false one as a loss.
constexpr bool W = true, L = false;

// All four arguments have the same type, so a swapped pair still compiles; the order is unit,
// initial balance, goal, max loss.
RunSettings<NativeArith> settings(Amount u, Amount initial, Amount goal, Amount max_loss)
{
    return RunSettings<NativeArith>{u, initial, goal, max_loss};
}

// u = 1, initial balance 100, goal 10, max loss 50.
const RunSettings<NativeArith> kPlain = settings(I(1), I(100), I(10), I(50));

// One row per spin: the stake as it was placed, then the state once that spin is settled. The
// field order matters, because the expected tables fill it by position.
struct Pass {
    Amount stake_placed, balance_after, stake_after, peak_after;
};

// Plays the given spins (no loop test) and records every pass.
std::vector<Pass> trace(const RunSettings<NativeArith> &set, const std::vector<bool> &spins,
                        bool conservative = false)
{
    NativeArith a;
    Stake<NativeArith> s = quillon::start_run(a, set);
    std::vector<Pass> passes;
    for (bool win : spins) {
        // Read before the spin is settled, because settling replaces bet_amount with the next
        // stake.
        const Amount placed = s.bet_amount;
        // The stake leaves the balance first and settling works on what is left. With 92 and a
        // stake of 10, the balance drops to 82 and a win brings 15 back, giving 97.
        quillon::pay_stake(a, s);
        if (win) {
            quillon::settle_win(a, s, set.base_unit, conservative);
        }
        else {
            quillon::settle_loss(a, s, set.base_unit);
        }
        passes.push_back({placed, s.balance, s.bet_amount, s.last_balance});
    }
    return passes;
}

void expect_passes(const std::vector<Pass> &got, const std::vector<Pass> &expected)
{
    // A fatal check, so that the loop below cannot index past the end of the expected rows. It
    // leaves this helper only; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "pass " << i + 1);
        EXPECT_EQ(got[i].stake_placed, expected[i].stake_placed);
        EXPECT_EQ(got[i].balance_after, expected[i].balance_after);
        EXPECT_EQ(got[i].stake_after, expected[i].stake_after);
        EXPECT_EQ(got[i].peak_after, expected[i].peak_after);
    }
}

// The peak starts from the rounded balance too, not from the raw 100.005, so the first comparison
// with the peak uses cents. The first stake is 2 * 0.125 = 0.25.
TEST(Progression, StartsAtTwoUnitsOnTheRoundedBalance)
{
    NativeArith a;
    Stake<NativeArith> s = quillon::start_run(a, settings(R(0.125), R(100.005), I(10), I(50)));
    EXPECT_EQ(s.balance, R(100.0));  // 100.005 is just below the half
    EXPECT_EQ(s.last_balance, R(100.0));
    EXPECT_EQ(s.bet_amount, R(0.25));
    Stake<NativeArith> whole = quillon::start_run(a, kPlain);
    EXPECT_EQ(whole.balance, I(100));
    EXPECT_EQ(whole.bet_amount, I(2));
}

// A loss raises the stake by four units, here 2 to 6 to 10. A win nets half the stake, and while
// the balance stays under the peak it lowers the stake by two units, here 10 to 8.
TEST(Progression, LossLossWinStaysBelowThePeak)
{
    expect_passes(trace(kPlain, {L, L, W}),
                  {
                      {I(2), I(98), I(6), I(100)},
                      {I(6), I(92), I(10), I(100)},
                      {I(10), R(97.0), I(8), I(100)},  // the stake is still an int
                  });
}

// After the loss the stake of 6 takes 98 down to 92, and the win pays 9, giving 101. Passing the
// old peak of 100 moves the peak up and resets the stake to two units.
TEST(Progression, LossWinIsANewPeak)
{
    expect_passes(trace(kPlain, {L, W}), {
                                             {I(2), I(98), I(6), I(100)},
                                             {I(6), R(101.0), I(2), R(101.0)},
                                         });
}

// Three losses leave 82 with a stake of 14. The wins then net 7, 6 and 5, giving 89, 95 and 100.
// Equality with the peak must reset the stake to 2; a strict comparison would leave it at 8.
TEST(Progression, AWinBackExactlyToThePeakCountsAsAPeak)
{
    const auto passes = trace(kPlain, {L, L, L, W, W, W});
    EXPECT_EQ(passes[4].balance_after, R(95.0));
    EXPECT_EQ(passes[5].balance_after, R(100.0));
    EXPECT_EQ(passes[5].stake_after, I(2));
}

TEST(Progression, ConservativeModeCapsAWinThatWouldOvershootThePeak)
{
    // After loss, loss, win: 97 with a stake of 8, whose win would give 101.
    // The stake becomes twice the 3 missing, so the next win lands on 100.
    const auto passes = trace(kPlain, {L, L, W, W}, true);
    EXPECT_EQ(passes[2].stake_after, R(6.0));
    EXPECT_EQ(passes[3].balance_after, R(100.0));
    EXPECT_EQ(passes[3].stake_after, I(2));
    // Without the mode the same spins overshoot to a new peak of 101.
    EXPECT_EQ(trace(kPlain, {L, L, W, W})[3].balance_after, R(101.0));
}

// Tenths have no exact double, so unrounded sums could drift away from these literals. The stakes
// are 0.2, 0.6, 1.0 and 1.4, and the final win nets 0.7 on 98.2.
TEST(Progression, CentAmountsStayInCents)
{
    const auto passes = trace(settings(R(0.1), R(100.0), I(10), I(50)), {L, L, L, W});
    EXPECT_EQ(passes[0].balance_after, R(99.8));
    EXPECT_EQ(passes[1].balance_after, R(99.2));
    EXPECT_EQ(passes[2].balance_after, R(98.2));
    EXPECT_EQ(passes[3].balance_after, R(98.9));
}

// The cents of an amount that is a multiple of 1/4, or a failure.
std::int64_t cents_of(const Amount &a)
{
    const double c = a.as_double() * 100.0;  // exact for a multiple of 1/4
    // A failure here is recorded but does not stop the test; the truncated value is still
    // returned.
    EXPECT_EQ(c, std::nearbyint(c)) << testing::PrintToString(a);
    return static_cast<std::int64_t>(c);
}

// Where every amount is a multiple of 1/4, the rules in cents and the rules
// on amounts agree on every state near the limits, for int and float runs.
TEST(ProgressionInCents, AgreesWithTheAmountsOnAGridOfStates)
{
    struct Case {
        Amount u, initial, goal, max_loss;
        double balance_step;  // the balances tried: multiples of it below the peak
    };
    // Stakes are multiples of two units and a win nets half a stake, so these units and steps keep
    // each balance on a quarter. With u = 0.25 the smallest stake is 0.5 and its win nets 0.25.
    const Case cases[] = {
        {I(1), I(100), I(10), I(50), 1.0},           {I(5), I(200), I(30), I(120), 1.0},
        {R(0.25), R(20.0), R(5.0), R(12.0), 0.25},   {R(0.5), R(100.0), R(7.5), R(40.25), 0.25},
        {R(2.5), R(300.0), R(60.0), R(150.0), 0.25},
    };
    NativeArith a;
    for (const Case &c : cases) {
        SCOPED_TRACE("u " + testing::PrintToString(c.u));
        const std::int64_t d = cents_of(a.round(a.mul(2, c.u)));
        // The cents rules receive only d, so the four-unit rise after a loss has to equal 2 * d.
        // Rounding can break that: u = 0.003 gives 1 cent for both two and four units.
        ASSERT_EQ(cents_of(a.round(a.mul(4, c.u))), 2 * d);
        // In order: the first stake, the lowest balance allowed and the balance that meets the
        // goal, all in cents. The first case gives 200, 5000 and 11000.
        const quillon::CentsRules rules{d, cents_of(a.sub(c.initial, c.max_loss)),
                                        cents_of(a.add(c.initial, c.goal))};
        const bool ints = c.u.is_int();
        // An int run must be fed int amounts. The cast loses nothing there, since those cases step
        // by 1.0 and their stakes are whole.
        auto amount = [&](double v) {
            return ints ? I(static_cast<std::int64_t>(v)) : Amount::given(v);
        };
        for (int peak_steps = 0; peak_steps <= 8; ++peak_steps) {
            const double peak = c.initial.as_double() + peak_steps * c.balance_step;
            for (int below = 0; below <= 80; ++below) {
                const double balance = peak - below * c.balance_step;
                for (std::int64_t losses = 0; losses <= 6; ++losses) {
                    // A loss adds twice what a win takes off, so 2 * losses wins bring the stake
                    // back to the first one. With u = 1, three losses give 14 and six wins return
                    // it to 2; more would fall below the first stake.
                    for (std::int64_t wins = 0; wins <= 2 * losses; ++wins) {
                        const std::int64_t stake_c = rules.stake_after(losses, wins);
                        const Stake<NativeArith> s{amount(balance), amount(peak),
                                                   amount(static_cast<double>(stake_c) / 100.0)};
                        const quillon::CentsStake sc{cents_of(s.balance), cents_of(s.last_balance),
                                                     stake_c};
                        SCOPED_TRACE("balance " + testing::PrintToString(s.balance) + ", peak " +
                                     testing::PrintToString(s.last_balance) + ", stake " +
                                     testing::PrintToString(s.bet_amount));
                        // Asked before the stake is paid, because the limit test counts the stake
                        // about to be placed.
                        EXPECT_EQ(quillon::within_limits(a, s, c.initial, c.goal, c.max_loss),
                                  rules.within_limits(sc.balance, sc.bet_amount));
                        EXPECT_EQ(quillon::goal_reached(a, s, c.initial, c.goal),
                                  rules.goal_reached(sc.balance));
                        for (const bool win : {true, false}) {
                            // A fresh copy, so that the win and the loss both start from the same
                            // state.
                            Stake<NativeArith> next = s;
                            quillon::pay_stake(a, next);
                            if (win) {
                                quillon::settle_win(a, next, c.u, false);
                            }
                            else {
                                quillon::settle_loss(a, next, c.u);
                            }
                            // Each cents call covers the payment and the settlement in one step,
                            // so it is compared with the amounts only after both have run.
                            // Conservative mode is off above because win() takes no such flag.
                            const quillon::CentsStake nc = win ? rules.win(sc) : rules.lose(sc);
                            EXPECT_EQ(cents_of(next.balance), nc.balance) << "win " << win;
                            EXPECT_EQ(cents_of(next.last_balance), nc.last_balance)
                                << "win " << win;
                            EXPECT_EQ(cents_of(next.bet_amount), nc.bet_amount) << "win " << win;
                        }
                    }
                }
            }
        }
    }
}

// Spins answered from a script; counts the draws.
struct Script {
    std::vector<bool> spins;
    std::size_t drawn = 0;
    bool operator()()
    {
        if (drawn >= spins.size()) {
            ADD_FAILURE() << "more than " << spins.size() << " spins";
            // Counting as a loss pushes an overlong run towards its loss limit instead of keeping
            // it going.
            return false;
        }
        return spins[drawn++];
    }
};

// Ten wins net 1 each and meet 110. After five losses the balance is 50 and the next stake of 22
// no longer fits. A max loss of 1.99 refuses the first stake, since 100 < 98.01 + 2, while a max
// loss of 2 allows just that one. A goal already met succeeds without a spin, even with no stake.
TEST(SimulatedRun, EndsAtTheGoalOrAtTheLossLimit)
{
    struct Case {
        const char *name;
        RunSettings<NativeArith> set;
        std::vector<bool> spins;
        bool succeeded;
    } cases[] = {
        {"ten wins", kPlain, std::vector<bool>(10, W), true},
        // Stakes 2, 6, 10, 14, 18: the last is placed at 68 >= 50 + 18.
        {"five losses", kPlain, std::vector<bool>(5, L), false},
        {"goal 0", settings(I(1), I(100), I(0), I(50)), {}, true},
        {"max loss below the first stake", settings(I(1), I(100), I(10), R(1.99)), {}, false},
        {"max loss exactly the first stake", settings(I(1), I(100), I(10), I(2)), {L}, false},
        {"no stake", settings(I(0), I(100), I(10), I(50)), {}, false},
        {"no stake, goal met", settings(I(0), I(100), I(0), I(50)), {}, true},
        {"negative stake", settings(I(-1), I(100), I(10), I(50)), {}, false},
        {"NaN stake", settings(R(std::nan("")), I(100), I(10), I(50)), {}, false},
        {"NaN goal", settings(I(1), I(100), R(std::nan("")), I(50)), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NativeArith a;
        Script script{c.spins};
        EXPECT_EQ(quillon::simulate_run(a, c.set, script), c.succeeded);
        // Catches a run that stops early; one that draws too much already fails inside the script.
        EXPECT_EQ(script.drawn, c.spins.size());
    }
}

// The straight run recovers to 100 on spin 6, reaches 101 on spin 8 and meets the goal of 110 on
// spin 17, so the last scripted spin stays unused. Each of those 17 spins is tried as the handover
// point.
TEST(SimulatedRun, HandingOverAtAnySpinFinishesTheSameRun)
{
    const std::vector<bool> spins = {L, L, W, L, W, W, L, W, W, W, W, W, W, W, W, W, W, W};
    NativeArith a;
    Script straight{spins};
    const bool expected = quillon::simulate_run(a, kPlain, straight);
    for (std::size_t at = 0; at < straight.drawn; ++at) {
        SCOPED_TRACE(testing::Message() << "hand over at spin " << at + 1);
        Script script{spins};
        Stake<NativeArith> s = quillon::start_run(a, kPlain);
        auto pending = quillon::play(a, s, kPlain, [&] {
            const bool win = script();
            // The script has already advanced here, so the zero-based spin at is the one that
            // leaves drawn at at + 1.
            return Draw{win, script.drawn == at + 1};
        });
        // Fatal, because the empty optional must not be dereferenced below.
        ASSERT_TRUE(pending.has_value());
        // The handed-over spin is drawn but not yet settled, so it has to be applied before play
        // resumes.
        quillon::settle(a, s, kPlain, *pending);
        // No draw asks for a handover now, so play must run to the end of the run and return
        // nothing. After a handover on the last spin it must stop without drawing.
        EXPECT_FALSE(quillon::play(a, s, kPlain, [&] { return Draw{script(), false}; }));
        EXPECT_EQ(quillon::run_succeeded(a, s, kPlain), expected);
        EXPECT_EQ(script.drawn, straight.drawn);
    }
}

TEST(SimulatedRun, WinningPocketsAreTheFirstAndTheThirdDozen)
{
    // The range goes past both ends of 1 to 36, so the zero pocket, a negative one and numbers
    // above the wheel must all lose.
    for (long pocket = -1; pocket <= 38; ++pocket) {
        const bool expected = (pocket >= 1 && pocket <= 12) || (pocket >= 25 && pocket <= 36);
        EXPECT_EQ(quillon::in_first_or_third_dozen(pocket), expected) << pocket;
    }
    // The extreme values would expose range arithmetic that overflows or a narrowing of the
    // argument.
    EXPECT_FALSE(quillon::in_first_or_third_dozen(std::numeric_limits<long long>::min()));
    EXPECT_FALSE(quillon::in_first_or_third_dozen(std::numeric_limits<long long>::max()));
}

}  // namespace
