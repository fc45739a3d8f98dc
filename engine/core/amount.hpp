// A money amount with the runtime's number semantics for its two common
// kinds: a (small) integer or a double. Integers stay integers under +, - and
// multiplication by an integer; a true division or any mix with a double
// gives a double; comparisons between the kinds are exact, as the runtime's
// are. Cent rounding leaves integers unchanged.
//
// Integer arithmetic is checked: a result outside int64 throws
// AmountOverflow. The binding layer only takes this path for inputs small
// enough that no strategy run can get there, and uses runtime objects
// otherwise.
#pragma once

#include "cents.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quillon {

struct AmountOverflow : std::overflow_error {
    AmountOverflow() : std::overflow_error("integer amount out of range") {}
};

struct Amount {
    bool is_int = true;
    // Set on a double that cent rounding produced. Cent rounding is
    // idempotent (a rounded double rounds to itself), so NativeArith skips
    // rounding it again.
    bool cents = false;
    std::int64_t i = 0;
    double f = 0.0;

    static Amount integer(std::int64_t v) { return Amount{true, false, v, 0.0}; }
    static Amount real(double v) { return Amount{false, false, 0, v}; }
    double as_double() const { return is_int ? static_cast<double>(i) : f; }

    friend bool operator==(const Amount &a, const Amount &b)
    {
        return a.is_int == b.is_int && (a.is_int ? a.i == b.i : a.f == b.f);
    }
};

namespace detail {
// -1, 0 or 1 for i versus f, exactly; 2 when f is NaN (unordered).
inline int compare_int_double(std::int64_t i, double f)
{
    if (std::isnan(f)) {
        return 2;
    }
    constexpr double kTwo63 = 9223372036854775808.0;
    if (f >= kTwo63) {
        return -1;
    }
    if (f < -kTwo63) {
        return 1;
    }
    const double whole = std::trunc(f);
    const auto t = static_cast<std::int64_t>(whole);
    if (i != t) {
        return i < t ? -1 : 1;
    }
    const double frac = f - whole;
    return frac > 0.0 ? -1 : (frac < 0.0 ? 1 : 0);
}

inline int compare(const Amount &a, const Amount &b)
{
    if (a.is_int && b.is_int) {
        return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    }
    if (a.is_int) {
        return compare_int_double(a.i, b.f);
    }
    if (b.is_int) {
        const int c = compare_int_double(b.i, a.f);
        return c == 2 ? 2 : -c;
    }
    if (std::isnan(a.f) || std::isnan(b.f)) {
        return 2;
    }
    return a.f < b.f ? -1 : (a.f > b.f ? 1 : 0);
}
}  // namespace detail

// The arithmetic policy of the stake progression for native amounts.
struct NativeArith {
    using Value = Amount;

    static Amount zero() { return Amount::integer(0); }

    static Amount add(const Amount &a, const Amount &b)
    {
        if (a.is_int && b.is_int) {
            std::int64_t r = 0;
            if (__builtin_add_overflow(a.i, b.i, &r)) {
                throw AmountOverflow();
            }
            return Amount::integer(r);
        }
        return Amount::real(a.as_double() + b.as_double());
    }

    static Amount sub(const Amount &a, const Amount &b)
    {
        if (a.is_int && b.is_int) {
            std::int64_t r = 0;
            if (__builtin_sub_overflow(a.i, b.i, &r)) {
                throw AmountOverflow();
            }
            return Amount::integer(r);
        }
        return Amount::real(a.as_double() - b.as_double());
    }

    // k * v, with k a small integer constant.
    static Amount mul(int k, const Amount &v)
    {
        if (v.is_int) {
            std::int64_t r = 0;
            if (__builtin_mul_overflow(static_cast<std::int64_t>(k), v.i, &r)) {
                throw AmountOverflow();
            }
            return Amount::integer(r);
        }
        return Amount::real(static_cast<double>(k) * v.f);
    }

    // v / 2 as a true division: the conversion of an integer to double is
    // correctly rounded and halving is exact, so this is the runtime's answer.
    static Amount half(const Amount &v) { return Amount::real(v.as_double() / 2.0); }

    static Amount round(const Amount &v)
    {
        if (v.is_int || v.cents) {
            return v;
        }
        return Amount{false, true, 0, round_cents(v.f)};
    }

    static bool ge(const Amount &a, const Amount &b)
    {
        return ordered(a, b, [](auto x, auto y) { return x >= y; });
    }
    static bool gt(const Amount &a, const Amount &b)
    {
        return ordered(a, b, [](auto x, auto y) { return x > y; });
    }
    static bool lt(const Amount &a, const Amount &b)
    {
        return ordered(a, b, [](auto x, auto y) { return x < y; });
    }
    static bool le(const Amount &a, const Amount &b)
    {
        return ordered(a, b, [](auto x, auto y) { return x <= y; });
    }
    static bool eq(const Amount &a, const Amount &b)
    {
        return ordered(a, b, [](auto x, auto y) { return x == y; });
    }

  private:
    // Same kinds compare directly (a NaN makes all four false), and so does
    // an int that converts to double exactly; only a larger int mixed with
    // a double needs the exact three-way comparison.
    template <class Op>
    static bool ordered(const Amount &a, const Amount &b, Op op)
    {
        constexpr std::int64_t kExact = std::int64_t{1} << 53;
        if (a.is_int == b.is_int) {
            return a.is_int ? op(a.i, b.i) : op(a.f, b.f);
        }
        const std::int64_t i = a.is_int ? a.i : b.i;
        if (i >= -kExact && i <= kExact) {
            return op(a.as_double(), b.as_double());
        }
        const int c = detail::compare(a, b);
        return c != 2 && op(c, 0);
    }
};

}  // namespace quillon
