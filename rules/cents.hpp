// Cent rounding of doubles, bit-identical to the runtime's round(x, 2).
//
// The runtime rounds the exact binary value of x to two decimals (an exact
// half goes to the even digit) and then reads that decimal back as the
// nearest double. We do the same without text:
//   1. x * 100 as an exact sum hi + lo (an FMA gives the error of the product,
//      computed only when it matters);
//   2. round hi + lo to the nearest integer n, ties to even, using lo only to
//      break the cases where hi itself sits exactly on a half;
//   3. n / 100 as one IEEE division, which is the nearest double to n/100
//      because n and 100 are both exact.
// Step 3 needs |n| < 2^53, so magnitudes from 2^45 up take the exact text
// path (to_chars with two decimals, from_chars back), which is the reference.
// Must be compiled without contraction of a*b+c into FMA and without
// -ffast-math; the CMake targets set -ffp-contract=off.
#pragma once

#include <charconv>
#include <cmath>
#include <system_error>

namespace quillon {

// The exact but slow rounding through decimal text. Kept out of line: the
// runs that call round_cents() in their loops almost never come here.
[[gnu::noinline, gnu::cold]] inline double round_cents_reference(double x)
{
    if (!std::isfinite(x)) {
        return x;
    }
    char buf[400];
    auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
    double out = 0.0;
    std::from_chars(buf, written.ptr, out);
    // The text of a negative value that rounds to zero reads "-0.00".
    return out;
}

inline double round_cents(double x)
{
    constexpr double kFastLimit = 35184372088832.0;  // 2^45
    constexpr double kTwo52 = 4503599627370496.0;
    const double magnitude = std::fabs(x);
    if (!(magnitude < kFastLimit)) {
        // Infinities and NaN come back unchanged, large values exactly.
        return round_cents_reference(x);
    }
    // Rounding is symmetric, so the magnitude is rounded and the sign put back.
    const double hi = magnitude * 100.0;  // < 2^52
    // hi rounded to an integer, ties to even: adding and taking away 2^52
    // does it in the default rounding mode without a library call.
    double n = (hi + kTwo52) - kTwo52;
    const double d = hi - n;  // exact: hi and n are within 1/2 of each other
    // Only a product that lands exactly on a half needs its rounding error,
    // which tells on which side of the half the exact product lies. An exact
    // tie (lo == 0) is already settled by the even choice above.
    if (std::fabs(d) == 0.5) {
        const double lo = std::fma(magnitude, 100.0, -hi);
        if (d > 0.0 && lo > 0.0) {
            n += 1.0;
        }
        else if (d < 0.0 && lo < 0.0) {
            n -= 1.0;
        }
    }
    return std::copysign(n / 100.0, x);
}

}  // namespace quillon
