// How a live run ended: the four outcomes in rule order, the rounded stake
// in the loss rule, half the stake in the table rule, and the table asked
// only when the first two rules do not decide.
#include "rules/live_outcome.hpp"

#include "rules/amount.hpp"

#include <gtest/gtest.h>

namespace {

using quillon::Amount;
using quillon::NativeArith;
using quillon::Outcome;

Amount I(long long v) { return Amount::integer(v); }
Amount F(double v) { return Amount::real(v); }

struct Case {
    const char *name;
    Amount balance, bet, initial, goal, max_loss, table_max;
    Outcome outcome;
    bool table_asked;
};

TEST(LiveOutcome, Rules)
{
    const Case cases[] = {
        {"goal met exactly", I(110), I(2), I(100), I(10), I(50), I(1000), Outcome::Won, false},
        {"goal met by a float", F(110.0), I(6), I(100), I(10), I(50), I(1000), Outcome::Won, false},
        {"below the loss limit", I(60), I(14), I(100), I(10), I(50), I(1000), Outcome::Lost, false},
        // the limit plus the stake is the line, not the limit alone
        {"above the limit, below limit plus stake", I(55), I(6), I(100), I(10), I(50), I(1000),
         Outcome::Lost, false},
        // a balance that never moved is not lost, whatever its kind
        {"unmoved balance", I(100), I(2), I(100), I(10), I(1), I(1000), Outcome::Tied, true},
        {"unmoved balance, float", F(100.0), I(2), I(100), I(10), I(1), I(1000), Outcome::Tied,
         true},
        // the rounded stake counts: 6.6000000000000005 rounds to 6.6
        {"rounded stake", F(18.9), F(2.2 + 4.4), F(20.0), I(10), F(7.7), I(1000), Outcome::Tied,
         true},
        {"half the stake above the maximum", I(98), I(6), I(100), I(10), I(50), F(2.5),
         Outcome::TableLimit, true},
        {"half the stake at the maximum", I(98), I(6), I(100), I(10), I(50), I(3), Outcome::Tied,
         true},
        {"whole stake above, half within", I(100), I(2), I(100), I(10), I(50), F(1.5),
         Outcome::Tied, true},
    };
    for (const Case &c : cases) {
        NativeArith a;
        quillon::Stake<NativeArith> s{c.balance, c.initial, c.bet};
        int asked = 0;
        const Outcome got = quillon::classify_outcome(a, s, c.initial, c.goal, c.max_loss, [&] {
            ++asked;
            return c.table_max;
        });
        EXPECT_EQ(got, c.outcome) << c.name;
        EXPECT_EQ(asked, c.table_asked ? 1 : 0) << c.name;
    }
}

}  // namespace
