// A money amount with the runtime's number semantics for its two common
// kinds: an integer or a double. Integers stay integers under +, - and
// multiplication by an integer; a true division or any mix with a double
// gives a double; comparisons between the kinds are exact, as the runtime's
// are. Cent rounding leaves integers unchanged.
//
// Both kinds are held as a double, which holds every integer up to 2^53
// exactly, so the arithmetic is plain floating point with no branches on the
// kind. The binding layers take this path only for integer inputs far below
// that (kMaxNativeInt): the loop tests of a run bound every stake and
// balance by a small multiple of its settings, so no integer of a run can
// get near 2^53. Larger integers run on runtime objects.
#pragma once

#include "rules/cents.hpp"

#include <cmath>
#include <cstdint>

namespace quillon {

// Integer inputs up to this magnitude run on native amounts.
inline constexpr std::int64_t kMaxNativeInt = std::int64_t{1} << 44;

struct Amount {
    // Facts about the value, as bits: one AND carries them through a sum.
    // kInt: the runtime would hold an int. The other two let cent rounding
    // return the amount as it is, kept because rounding is most of a run's
    // arithmetic otherwise. kQuarter: the value is a multiple of 1/4 (every
    // integer is), which the sums, differences and integer multiples of such
    // values stay (a result too large to be exact is a whole number, and an
    // infinity or NaN rounds to itself). kCents: cent rounding gives the
    // value back, as it does for whatever it produced. Neither changes a
    // value, only whether it is recomputed; a fact not known is just unset.
    static constexpr std::uint8_t kInt = 1, kQuarter = 2, kCents = 4;

    double value = 0.0;  // an integer amount holds its exact integer value
    std::uint8_t facts = kInt | kQuarter;

    Amount() = default;
    constexpr Amount(double v, std::uint8_t f) : value(v), facts(f) {}
    // Member by member: a copy as one 16-byte move would read back a value
    // and its facts that were just written apart, which the processor
    // cannot forward and makes a run's state copies wait.
    constexpr Amount(const Amount &o) : value(o.value), facts(o.facts) {}
    constexpr Amount(Amount &&o) noexcept : value(o.value), facts(o.facts) {}
    constexpr Amount &operator=(const Amount &o)
    {
        value = o.value;
        facts = o.facts;
        return *this;
    }
    constexpr Amount &operator=(Amount &&o) noexcept { return *this = o; }
    ~Amount() = default;

    static Amount integer(std::int64_t v)
    {
        return Amount{static_cast<double>(v), kInt | kQuarter};
    }
    // A double with no facts known.
    static Amount real(double v) { return Amount{v, 0}; }
    // A double from outside, its facts worked out now: once per input.
    static Amount given(double v)
    {
        std::uint8_t facts = is_quarter(v) ? kQuarter : std::uint8_t{0};
        if (round_cents(v) == v) {
            facts |= kCents;
        }
        return Amount{v, facts};
    }
    // A double that cent rounding produced.
    static Amount rounded(double v) { return Amount{v, kCents}; }

    bool is_int() const { return (facts & kInt) != 0; }
    bool quarter() const { return (facts & kQuarter) != 0; }
    bool cents() const { return (facts & kCents) != 0; }
    double as_double() const { return value; }
    std::int64_t as_int() const { return static_cast<std::int64_t>(value); }

    // Whether v is a multiple of 1/4, or too large or not finite to be
    // anything but itself under cent rounding.
    static bool is_quarter(double v)
    {
        const double quarters = v * 4.0;  // exact: a power of two
        return !(std::fabs(quarters) < 4503599627370496.0) || quarters == std::nearbyint(quarters);
    }

    friend bool operator==(const Amount &a, const Amount &b)
    {
        return a.is_int() == b.is_int() && a.value == b.value;
    }
};

// The arithmetic policy of the stake progression for native amounts.
struct NativeArith {
    using Value = Amount;

    static Amount zero() { return Amount::integer(0); }

    static Amount add(const Amount &a, const Amount &b)
    {
        return Amount{a.value + b.value, arithmetic_facts(a.facts & b.facts)};
    }

    static Amount sub(const Amount &a, const Amount &b)
    {
        return Amount{a.value - b.value, arithmetic_facts(a.facts & b.facts)};
    }

    // k * v, with k a small integer constant. Doubling commutes with the
    // rounding to the nearest double, so twice or four times a cent value
    // is a cent value too, while a cent is far above the double's spacing.
    static Amount mul(int k, const Amount &v)
    {
        const double product = static_cast<double>(k) * v.value;
        const bool scaled_cents = (k == 2 || k == 4) && std::fabs(product) < kCentsScaleLimit;
        return Amount{product,
                      static_cast<std::uint8_t>(arithmetic_facts(v.facts) |
                                                (scaled_cents ? v.facts & Amount::kCents : 0))};
    }

    // v / 2 as a true division: the runtime's own for a float, and exact
    // for every integer held. Half an integer is a multiple of 1/2.
    static Amount half(const Amount &v)
    {
        return Amount{v.value / 2.0, v.is_int() ? Amount::kQuarter : std::uint8_t{0}};
    }

    static Amount round(const Amount &v)
    {
        if ((v.facts & (Amount::kQuarter | Amount::kCents)) != 0) {
            return v;
        }
        return Amount::rounded(round_cents(v.value));
    }

    // Integers are exact doubles, so every comparison is the double one,
    // with a NaN making all of them false as the runtime's do.
    static bool ge(const Amount &a, const Amount &b) { return a.value >= b.value; }
    static bool gt(const Amount &a, const Amount &b) { return a.value > b.value; }
    static bool lt(const Amount &a, const Amount &b) { return a.value < b.value; }
    static bool le(const Amount &a, const Amount &b) { return a.value <= b.value; }
    static bool eq(const Amount &a, const Amount &b) { return a.value == b.value; }

  private:
    static constexpr double kCentsScaleLimit = 17592186044416.0;  // 2^44

    // What a sum, difference or integer multiple keeps: not kCents.
    static std::uint8_t arithmetic_facts(unsigned facts)
    {
        return static_cast<std::uint8_t>(facts & (Amount::kInt | Amount::kQuarter));
    }
};

}  // namespace quillon
