// Native amounts: the runtime's semantics of int and float arithmetic and of
// their mixed comparisons.
#include "amount_print.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using quillon::Amount;
using quillon::AmountOverflow;
using quillon::NativeArith;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Amount I(std::int64_t v) { return Amount::integer(v); }
Amount R(double v) { return Amount::real(v); }

// Expected order of a versus b: -1, 0, 1, or 2 for unordered.
struct Order {
    Amount a, b;
    int expected;
};

TEST(AmountCompare, MixedKindsCompareExactly)
{
    const Order cases[] = {
        {I(1), R(1.0), 0},
        {I(1), R(1.5), -1},
        {I(2), R(1.5), 1},
        {I(-1), R(-1.5), 1},
        {I(-2), R(-1.5), -1},
        // 2^53 + 1 is not a double: a lossy conversion would call it equal.
        {I((1LL << 53) + 1), R(9007199254740992.0), 1},
        {I(kMax), R(9223372036854775808.0), -1},
        {I(kMin), R(-9223372036854775808.0), 0},
        {I(kMin), R(-1e19), 1},
        {I(0), R(-0.0), 0},
        {I(5), R(kInf), -1},
        {I(5), R(-kInf), 1},
        {I(5), R(kNaN), 2},
        {R(kNaN), I(5), 2},
        {R(kNaN), R(kNaN), 2},
        {R(0.1), R(0.2), -1},
        {I(3), I(3), 0},
        {R(2.5), I(2), 1},
    };
    NativeArith a;
    for (const Order &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.as_double() << " vs " << c.b.as_double());
        EXPECT_EQ(a.lt(c.a, c.b), c.expected == -1);
        EXPECT_EQ(a.le(c.a, c.b), c.expected == -1 || c.expected == 0);
        EXPECT_EQ(a.gt(c.a, c.b), c.expected == 1);
        EXPECT_EQ(a.ge(c.a, c.b), c.expected == 1 || c.expected == 0);
    }
}

TEST(AmountArithmetic, IntegersStayIntegersUntilADivisionOrAFloat)
{
    NativeArith a;
    EXPECT_EQ(a.add(I(2), I(3)), I(5));
    EXPECT_EQ(a.sub(I(2), I(3)), I(-1));
    EXPECT_EQ(a.mul(4, I(3)), I(12));
    EXPECT_EQ(a.round(I(7)), I(7));
    EXPECT_EQ(a.add(I(2), R(0.5)), R(2.5));
    EXPECT_EQ(a.sub(R(0.5), I(2)), R(-1.5));
    EXPECT_EQ(a.mul(3, R(0.1)), R(3 * 0.1));
    EXPECT_EQ(a.half(I(3)), R(1.5));
    EXPECT_EQ(a.half(I(4)), R(2.0));
    EXPECT_EQ(a.zero(), I(0));
}

TEST(AmountArithmetic, HalfOfALargeIntegerIsTheCorrectlyRoundedQuotient)
{
    NativeArith a;
    // (2^54 + 2) / 2 = 2^53 + 1 is not a double; ties go to even: 2^53.
    EXPECT_EQ(a.half(I((1LL << 54) + 2)), R(9007199254740992.0));
    EXPECT_EQ(a.half(I((1LL << 54) + 6)), R(9007199254740996.0));
}

TEST(AmountArithmetic, RoundingIsCentRoundingOfFloats)
{
    NativeArith a;
    EXPECT_EQ(a.round(R(2.675)), R(2.67));
    EXPECT_EQ(a.round(R(0.125)), R(0.12));
    EXPECT_EQ(a.round(R(99.999)), R(100.0));
    EXPECT_TRUE(std::isnan(a.round(R(kNaN)).f));
}

TEST(AmountArithmetic, ARoundedAmountIsNotRoundedAgain)
{
    NativeArith a;
    const Amount once = a.round(R(2.675));
    EXPECT_TRUE(once.cents);
    const Amount twice = a.round(once);
    EXPECT_EQ(twice, once);
    EXPECT_TRUE(twice.cents);
    // Arithmetic on it gives a fresh amount that is rounded again.
    EXPECT_FALSE(a.add(once, R(0.001)).cents);
    EXPECT_EQ(a.round(a.add(once, R(0.001))), R(2.67));
}

TEST(AmountArithmetic, IntegerOverflowIsReportedNotWrapped)
{
    NativeArith a;
    EXPECT_THROW(a.add(I(kMax), I(1)), AmountOverflow);
    EXPECT_THROW(a.sub(I(kMin), I(1)), AmountOverflow);
    EXPECT_THROW(a.mul(4, I(kMax / 2)), AmountOverflow);
    EXPECT_EQ(a.add(R(1e308), R(1e308)), R(kInf));
}

TEST(AmountEquality, KindAndValueBothCount)
{
    EXPECT_FALSE(I(1) == R(1.0));
    EXPECT_TRUE(R(0.5) == R(0.5));
    EXPECT_FALSE(R(kNaN) == R(kNaN));
}

}  // namespace
