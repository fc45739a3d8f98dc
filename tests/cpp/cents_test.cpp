// Cent rounding: the fast path against the exact text path on the values
// where rounding is delicate. (The comparison with the runtime's own round
// over a million values lives in the Python suite.)
#include "rules/cents.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using quillon::round_cents;
using quillon::round_cents_reference;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CentRounding, KnownValues)
{
    struct Case {
        double in, out;
    } cases[] = {
        {2.675, 2.67},    {1.005, 1.0},
        {0.125, 0.12},    {0.375, 0.38},
        {-0.125, -0.12},  {97.0, 97.0},
        {0.1 + 0.2, 0.3}, {-0.001, -0.0},
        {0.0049, 0.0},    {1e15 + 0.125, 1e15 + 0.125},
        {-2.75, -2.75},   {35184372088831.75, 35184372088831.75},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(same_bits(round_cents(c.in), c.out)) << c.in;
    }
}

TEST(CentRounding, SpecialValuesPassThrough)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(round_cents(inf), inf);
    EXPECT_EQ(round_cents(-inf), -inf);
    EXPECT_TRUE(std::isnan(round_cents(std::nan(""))));
    EXPECT_TRUE(std::signbit(round_cents(-0.0)));
}

TEST(CentRounding, FastPathMatchesTextPathAroundEveryCentAndHalfCent)
{
    for (long k = -300000; k <= 300000; ++k) {
        for (double base : {k / 100.0, k / 200.0, k / 1000.0}) {
            double x = base;
            for (int step = 0; step < 3; ++step) {
                ASSERT_TRUE(same_bits(round_cents(x), round_cents_reference(x))) << x;
                x = std::nextafter(x, std::numeric_limits<double>::infinity());
            }
            x = std::nextafter(base, -std::numeric_limits<double>::infinity());
            ASSERT_TRUE(same_bits(round_cents(x), round_cents_reference(x))) << x;
        }
    }
}

}  // namespace
