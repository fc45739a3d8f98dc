// Fuzzes the fast cent rounding against the exact text path: for every double
// the two must agree bit for bit (sign of zero and NaN included), and a
// rounded value must round to itself.
//
// Input: one mode byte, then the bytes the mode reads. Raw bits alone would
// almost never land where rounding is delicate, so three modes aim there:
//   0  the next 8 bytes are the double's bits;
//   1  k / 1000 for an integer k (three-decimal amounts such as 2.675);
//   2  a step of up to 127 ulps either way from the half cent (2k + 1) / 200;
//   3  a mantissa scaled by a power of two (tiny, huge and the 2^45 edge).
#include "rules/cents.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Reads the input front to back; missing bytes read as zero.
class Bytes {
  public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v = (v << 8) | byte();
        }
        return v;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

double from_bits(std::uint64_t bits)
{
    double x = 0.0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

bool same_bits(double a, double b)
{
    // Any NaN is the same NaN here: both paths hand NaN back unchanged.
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

double value_for(Bytes &in)
{
    const double inf = std::numeric_limits<double>::infinity();
    switch (in.byte() % 4) {
    case 0:
        return from_bits(in.u64());
    case 1: {
        // Up to 2^52 thousandths: past that every double is a whole number.
        const auto k = static_cast<std::int64_t>(in.u64() >> 11) - (std::int64_t{1} << 52);
        return static_cast<double>(k) / 1000.0;
    }
    case 2: {
        const auto k = static_cast<std::int64_t>(in.u64() >> 12) - (std::int64_t{1} << 51);
        double x = static_cast<double>(2 * k + 1) / 200.0;
        const auto steps = static_cast<std::int8_t>(in.byte());
        for (int i = 0; i < std::abs(static_cast<int>(steps)); ++i) {
            x = std::nextafter(x, steps < 0 ? -inf : inf);
        }
        return x;
    }
    default: {
        const std::uint64_t bits = in.u64();
        const double mantissa = static_cast<double>(bits >> 11) / 9007199254740992.0;  // 2^53
        const int exponent = static_cast<int>(in.byte()) - 128;
        return std::ldexp((bits & 1) != 0 ? -mantissa : mantissa, exponent);
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Bytes in(data, size);
    const double x = value_for(in);
    const double fast = quillon::round_cents(x);
    const double exact = quillon::round_cents_reference(x);
    if (!same_bits(fast, exact)) {
        std::fprintf(stderr, "round_cents(%.17g) = %.17g, the text path gives %.17g\n", x, fast,
                     exact);
        std::abort();
    }
    if (!same_bits(quillon::round_cents(fast), fast)) {
        std::fprintf(stderr, "round_cents(%.17g) = %.17g does not round to itself\n", x, fast);
        std::abort();
    }
    return 0;
}
