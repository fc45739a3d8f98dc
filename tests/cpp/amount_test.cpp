// Native amounts: the runtime's semantics of int and float arithmetic and of
// their mixed comparisons.
#include "tests/cpp/amount_print.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using quillon::Amount;
using quillon::kMaxNativeInt;
using quillon::NativeArith;
using quillon::round_cents;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Amount I(std::int64_t v) { return Amount::integer(v); }
Amount R(double v) { return Amount::real(v); }
// A double from outside, with its facts.
Amount G(double v) { return Amount::given(v); }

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
        // Far past the largest input an integer of a run stays exact.
        {I(kMaxNativeInt * 64 + 1), R(static_cast<double>(kMaxNativeInt * 64)), 1},
        {I(-kMaxNativeInt * 64 - 1), R(-static_cast<double>(kMaxNativeInt * 64)), -1},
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

TEST(AmountArithmetic, IntegersOfARunStayExact)
{
    NativeArith a;
    const std::int64_t big = kMaxNativeInt * 64;
    EXPECT_EQ(a.add(I(big), I(1)), I(big + 1));
    EXPECT_EQ(a.sub(I(-big), I(3)), I(-big - 3));
    EXPECT_EQ(a.mul(3, I(big + 1)), I(3 * big + 3));
    EXPECT_EQ(a.add(I(big + 1), I(0)).as_int(), big + 1);
    EXPECT_EQ(a.half(I(big + 1)), R(static_cast<double>(big) / 2 + 0.5));
}

TEST(AmountArithmetic, RoundingIsCentRoundingOfFloats)
{
    NativeArith a;
    EXPECT_EQ(a.round(R(2.675)), R(2.67));
    EXPECT_EQ(a.round(R(0.125)), R(0.12));
    EXPECT_EQ(a.round(R(99.999)), R(100.0));
    EXPECT_TRUE(std::isnan(a.round(R(kNaN)).value));
}

TEST(AmountArithmetic, ARoundedAmountIsNotRoundedAgain)
{
    NativeArith a;
    const Amount once = a.round(R(2.675));
    EXPECT_TRUE(once.cents());
    const Amount twice = a.round(once);
    EXPECT_EQ(twice, once);
    EXPECT_TRUE(twice.cents());
    // Arithmetic on it gives a fresh amount that is rounded again.
    EXPECT_FALSE(a.add(once, R(0.001)).cents());
    EXPECT_EQ(a.round(a.add(once, R(0.001))), R(2.67));
}

TEST(AmountArithmetic, QuartersNeedNoRoundingAndStayQuarters)
{
    NativeArith a;
    // Sums, differences and integer multiples of quarters, and halves of
    // integers, are quarters, which cent rounding leaves as they are.
    const Amount stake = a.half(a.mul(3, I(7)));
    EXPECT_TRUE(stake.quarter());
    const Amount balance = a.sub(a.add(G(100.25), stake), I(3));
    EXPECT_TRUE(balance.quarter());
    EXPECT_EQ(a.round(balance), R(107.75));
    EXPECT_TRUE(G(-0.75).quarter());
    EXPECT_TRUE(G(kInf).quarter());
    EXPECT_TRUE(a.sub(G(kInf), G(kInf)).quarter());
    EXPECT_TRUE(std::isnan(a.round(a.sub(G(kInf), G(kInf))).value));
    // An eighth is not a quarter, nor is a tenth: both are rounded.
    EXPECT_FALSE(a.half(G(0.25)).quarter());
    EXPECT_EQ(a.round(a.half(G(0.25))), R(0.12));
    EXPECT_FALSE(a.add(G(0.25), G(0.1)).quarter());
    EXPECT_EQ(a.round(a.add(G(0.25), G(0.1))), R(0.35));
    // Nothing is known of a double made inside a computation.
    EXPECT_FALSE(R(0.75).quarter());
    EXPECT_EQ(a.round(R(0.75)), R(0.75));
    EXPECT_EQ(a.add(R(1e308), R(1e308)), R(kInf));
}

TEST(AmountArithmetic, TwiceAndFourTimesACentValueNeedNoRounding)
{
    NativeArith a;
    EXPECT_TRUE(G(0.1).cents());
    EXPECT_FALSE(G(0.125).cents());
    EXPECT_FALSE(a.mul(3, G(0.1)).cents());
    // The fact must hold wherever it is claimed: every cent value around
    // zero and near the largest magnitude that keeps it.
    const double top = 17592186044416.0 / 4;  // 2^42
    for (double base : {0.0, -top, top - 1000}) {
        for (long m = 0; m < 200000; ++m) {
            const double c = round_cents(base + static_cast<double>(m) / 100.0);
            for (int k : {2, 4}) {
                const Amount scaled = a.mul(k, G(c));
                if (scaled.cents()) {
                    ASSERT_EQ(round_cents(scaled.value), scaled.value) << k << " * " << c;
                }
            }
        }
    }
    EXPECT_TRUE(a.mul(4, G(0.35)).cents());
}

TEST(AmountEquality, KindAndValueBothCount)
{
    EXPECT_FALSE(I(1) == R(1.0));
    EXPECT_TRUE(R(0.5) == R(0.5));
    EXPECT_FALSE(R(kNaN) == R(kNaN));
}

}  // namespace
