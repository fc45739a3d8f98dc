// The doubles of one nominal stake that a cell of the level sweep holds,
// as a dense run of chances over consecutive doubles, and the stake's two
// steps on such a run.
//
// A unit not exact in binary makes the stake drift in its last bits, so a
// cell is reached with hundreds of doubles of its nominal stake. Stakes are
// positive, so their bits order them as their values and consecutive bits
// are consecutive doubles: a run of chances indexed by bits holds them all
// in a few kilobytes, and a step of the stake, x + c for the constant c of a
// loss or a win, moves most runs as a whole: within one binade and off the
// half-way ties every double moves by the same number of doubles. Only the
// few runs at a binade's edge or on a tie are moved double by double.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quillon::odds::sweep {

inline double double_of(std::uint64_t bits)
{
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

inline std::uint64_t bits_of(double x)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A growable array of chances, written through plain pointers: a vector's
// own end pointer would be stored and loaded again around every chance
// written, as the chances' stores might alias it.
class Masses {
  public:
    std::size_t size() const { return size_; }
    double *data() { return data_.get(); }
    const double *data() const { return data_.get(); }
    void clear() { size_ = 0; }
    // Room for n more after the used part; returns where that starts.
    double *room(std::size_t n)
    {
        if (size_ + n > capacity_) {
            const std::size_t capacity = std::max({size_ + n, 2 * capacity_, std::size_t{256}});
            std::unique_ptr<double[]> bigger(new double[capacity]);
            std::copy(data_.get(), data_.get() + size_, bigger.get());
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }

  private:
    std::unique_ptr<double[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

// The bulk of the sweep's work off whole cents is a few passes over each
// cell's run, four doubles at a time (on AVX2 where the processor has it).
// Each product and sum is rounded on its own as without vectors, and the
// sums of a run are always taken in the same four parts, so the figures
// do not depend on the processor.
#if defined(__GNUC__)
using Four = double __attribute__((vector_size(32)));
#endif

// The chance of n doubles and how many of them a chance reached.
struct RunTotal {
    double mass = 0;
    std::uint64_t met = 0;
};

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
inline RunTotal
run_total(const double *mass, std::size_t n)
{
    double part[4] = {0, 0, 0, 0};
    std::uint64_t met[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int j = 0; j < 4; ++j) {
            part[j] += mass[i + j];
            met[j] += mass[i + j] != 0.0 ? 1 : 0;
        }
    }
    for (; i < n; ++i) {
        part[0] += mass[i];
        met[0] += mass[i] != 0.0 ? 1 : 0;
    }
    return RunTotal{(part[0] + part[1]) + (part[2] + part[3]), met[0] + met[1] + met[2] + met[3]};
}

// to[i] = f * from[i] for i < n.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
inline void
scale_run(double *__restrict to, double f, const double *__restrict from, std::size_t n)
{
    std::size_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        Four a;
        std::memcpy(&a, from + i, sizeof a);
        a *= f;
        std::memcpy(to + i, &a, sizeof a);
    }
#endif
    for (; i < n; ++i) {
        to[i] = from[i] * f;
    }
}

// to[i] += from[i] for i < n.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
inline void
add_run(double *__restrict to, const double *__restrict from, std::size_t n)
{
    std::size_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        Four a, b;
        std::memcpy(&a, to + i, sizeof a);
        std::memcpy(&b, from + i, sizeof b);
        a += b;
        std::memcpy(to + i, &a, sizeof a);
    }
#endif
    for (; i < n; ++i) {
        to[i] += from[i];
    }
}

// The chances of the doubles of bits base, base + 1, ..., base + len - 1;
// a double not met has 0.
struct StakeRun {
    std::uint64_t base = 0;
    const double *mass = nullptr;
    std::size_t len = 0;
};

// Whether x -> x + c moves every double of bits base .. base + len - 1 by the
// same number of doubles. It does when x0, the last x and both sums lie in
// one binade and x0 + c is not half-way between two doubles: the doubles
// are then x0 + i*u for one spacing u, the sums x0 + c + i*u all round on
// that spacing, and with the error e of the first sum below u/2 the i-th is
// fl(x0 + c) + i*u. On a tie, rounding to even moves them in pairs; across
// a binade the spacing changes.
inline bool moves_alike(std::uint64_t base, std::size_t len, double c)
{
    if (len <= 1) {
        return true;
    }
    const std::uint64_t last = base + len - 1;
    const double x0 = double_of(base);
    const double s0 = x0 + c;
    const double s1 = double_of(last) + c;
    const std::uint64_t binade = base >> 52;
    if (binade == 0 || (last >> 52) != binade || (bits_of(s0) >> 52) != binade ||
        (bits_of(s1) >> 52) != binade) {
        return false;
    }
    // The exact error of the first sum (Knuth's two-sum).
    const double cv = s0 - x0;
    const double e = (x0 - (s0 - cv)) + (c - cv);
    const double u = double_of(base + 1) - x0;  // exact: one binade
    return 2.0 * std::fabs(e) != u;
}

// The run `r` after x -> x + c, each chance times f, written after the used
// part of `out` (not committed): returns where it starts, and sets `*base`
// and `*len` to its doubles' bits and count (0 where no double lands).
inline double *move_run(const StakeRun &r, double c, double f, Masses &out, std::uint64_t *base,
                        std::size_t *len)
{
    *base = bits_of(double_of(r.base) + c);
    if (moves_alike(r.base, r.len, c)) {
        *len = r.len;
        double *to = out.room(r.len);
        scale_run(to, f, r.mass, r.len);
        return to;
    }
    // Double by double: the step is monotone, so the last lands last.
    *len = bits_of(double_of(r.base + r.len - 1) + c) - *base + 1;
    double *to = out.room(*len);
    std::fill(to, to + *len, 0.0);
    for (std::size_t i = 0; i < r.len; ++i) {
        if (r.mass[i] != 0.0) {
            to[bits_of(double_of(r.base + i) + c) - *base] += r.mass[i] * f;
        }
    }
    return to;
}

// The first i in [lo, hi) where `holds` is false, or hi; `holds` is true
// then false along the run, as every test of a stake is monotone in it.
template <class Holds>
std::size_t first_failing(std::size_t lo, std::size_t hi, Holds &&holds)
{
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (holds(mid)) {
            lo = mid + 1;
        }
        else {
            hi = mid;
        }
    }
    return lo;
}

}  // namespace quillon::odds::sweep
