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
// half-way ties every double moves by the same number of doubles. On a tie
// they move in pairs, and only the doubles of a run across a binade's edge
// are moved one by one.
#pragma once

#include "odds/core/vector_loops.hpp"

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

// The bulk of the sweep's work off whole cents is a pass over each cell's
// run, four doubles at a time (vector_loops.hpp), and the sums of a run are
// always taken in the same parts, so the figures do not depend on the
// processor.

// The chance of n doubles and how many of them a chance reached.
struct RunTotal {
    double mass = 0;
    std::uint64_t met = 0;
};

// The chance of the doubles of bits base, base + 1, ..., base + len - 1,
// each mass[i] * factor; a double not met has 0. A step that moves every
// double alike moves a run by its bits alone, and the factor of its branch
// is applied where the run is next read: the same products, one pass fewer.
struct StakeRun {
    std::uint64_t base = 0;
    const double *mass = nullptr;
    std::size_t len = 0;
    double factor = 1.0;

    double chance(std::size_t i) const { return mass[i] * factor; }
};

// The sums of a run are taken in kParts parts, four vectors of four, so
// that the additions of one part do not wait on each other's latency. Which
// chance goes to which part depends only on the runs, never on the
// processor.
inline constexpr std::size_t kParts = 16;

struct PartSums {
    double part[kParts] = {};
    std::uint64_t met = 0;

    // The parts added in halves: 0-7 with 8-15, then 0-3 with 4-7, ...
    RunTotal total() const
    {
        double w[4];
        for (std::size_t i = 0; i < 4; ++i) {
            w[i] = (part[i] + part[i + 8]) + (part[i + 4] + part[i + 12]);
        }
        return RunTotal{(w[0] + w[2]) + (w[1] + w[3]), met};
    }
};

// Adds the chances x[j] * fx (+ y[j] * fy with Both), j < n, to the parts,
// sixteen at a time in the parts 0 to 15, then four at a time and one at a
// time in the parts 0 to 3, and writes them at `to` with Writes.
template <bool Both, bool Writes>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
add_chances_of(PartSums &sums, std::size_t n, const double *x, double fx, const double *y,
               double fy, double *to)
{
    std::size_t j = 0;
#if defined(__GNUC__)
    using Count = std::int64_t __attribute__((vector_size(32)));
    Four s0, s1, s2, s3;
    std::memcpy(&s0, sums.part, sizeof s0);
    std::memcpy(&s1, sums.part + 4, sizeof s1);
    std::memcpy(&s2, sums.part + 8, sizeof s2);
    std::memcpy(&s3, sums.part + 12, sizeof s3);
    Count m0 = {0, 0, 0, 0}, m1 = m0, m2 = m0, m3 = m0;
    const Four zero = {0.0, 0.0, 0.0, 0.0};
    auto chance = [&](std::size_t k, Four &a) {
        std::memcpy(&a, x + k, sizeof a);
        a = a * fx;
        if constexpr (Both) {
            Four b;
            std::memcpy(&b, y + k, sizeof b);
            a = a + b * fy;
        }
        if constexpr (Writes) {
            std::memcpy(to + k, &a, sizeof a);
        }
    };
    for (; j + kParts <= n; j += kParts) {
        Four a0, a1, a2, a3;
        chance(j, a0);
        chance(j + 4, a1);
        chance(j + 8, a2);
        chance(j + 12, a3);
        s0 += a0;
        s1 += a1;
        s2 += a2;
        s3 += a3;
        m0 -= a0 != zero;
        m1 -= a1 != zero;
        m2 -= a2 != zero;
        m3 -= a3 != zero;
    }
    for (; j + 4 <= n; j += 4) {
        Four a0;
        chance(j, a0);
        s0 += a0;
        m0 -= a0 != zero;
    }
    std::memcpy(sums.part, &s0, sizeof s0);
    std::memcpy(sums.part + 4, &s1, sizeof s1);
    std::memcpy(sums.part + 8, &s2, sizeof s2);
    std::memcpy(sums.part + 12, &s3, sizeof s3);
    const Count m = (m0 + m1) + (m2 + m3);
    sums.met += static_cast<std::uint64_t>(m[0] + m[1] + m[2] + m[3]);
#endif
    for (; j < n; ++j) {
        double v = x[j] * fx;
        if constexpr (Both) {
            v = v + y[j] * fy;
        }
        if constexpr (Writes) {
            to[j] = v;
        }
        sums.part[j % 4] += v;
        sums.met += v != 0.0 ? 1 : 0;
    }
}

// add_chances_of, y and `to` where not null.
QUILLON_CLONES inline void add_chances(PartSums &sums, std::size_t n, const double *x, double fx,
                                       const double *y, double fy, double *to)
{
    if (y != nullptr) {
        add_chances_of<true, true>(sums, n, x, fx, y, fy, to);
    }
    else if (to != nullptr) {
        add_chances_of<false, true>(sums, n, x, fx, y, fy, to);
    }
    else {
        add_chances_of<false, false>(sums, n, x, fx, y, fy, to);
    }
}

// The total of chances mass[i] * factor, i < n, and how many are not 0.
inline RunTotal run_total(const double *mass, std::size_t n, double factor = 1.0)
{
    PartSums sums;
    add_chances(sums, n, mass, factor, nullptr, 0.0, nullptr);
    return sums.total();
}

// Writes at `to` the chances of the n doubles from bits `base` that the
// runs a and b hold together (a double outside a run has 0 from it; each
// run lies within the n), and returns their total.
QUILLON_CLONES inline RunTotal merge_runs(double *to, std::uint64_t base, std::size_t n,
                                          const StakeRun &a, const StakeRun &b)
{
    PartSums sums;
    if (b.len == 0 || a.len == 0) {
        const StakeRun &x = a.len == 0 ? b : a;
        add_chances_of<false, true>(sums, n, x.mass, x.factor, nullptr, 0.0, to);
        return sums.total();
    }
    // Along the doubles: the part of the run that starts first, the two
    // together, then the rest of the longer, with zeros between where the
    // runs do not meet.
    const StakeRun &first = a.base <= b.base ? a : b;
    const StakeRun &second = a.base <= b.base ? b : a;
    const std::size_t at2 = second.base - base;
    const std::size_t end1 = first.len, end2 = at2 + second.len;
    const std::size_t solo = std::min(end1, at2);
    add_chances_of<false, true>(sums, solo, first.mass, first.factor, nullptr, 0.0, to);
    if (at2 >= end1) {
        std::fill(to + end1, to + at2, 0.0);
        add_chances_of<false, true>(sums, second.len, second.mass, second.factor, nullptr, 0.0,
                                    to + at2);
        return sums.total();
    }
    const std::size_t both_end = std::min(end1, end2);
    add_chances_of<true, true>(sums, both_end - at2, first.mass + at2, first.factor, second.mass,
                               second.factor, to + at2);
    if (end1 > both_end) {
        add_chances_of<false, true>(sums, end1 - both_end, first.mass + both_end, first.factor,
                                    nullptr, 0.0, to + both_end);
    }
    else if (end2 > both_end) {
        add_chances_of<false, true>(sums, end2 - both_end, second.mass + (both_end - at2),
                                    second.factor, nullptr, 0.0, to + both_end);
    }
    return sums.total();
}

// to[i] = f * from[i] for i < n.
QUILLON_CLONES inline void scale_run(double *__restrict to, double f, const double *__restrict from,
                                     std::size_t n)
{
    set_times(to, f, from, n);
}

// to[i] += from[i] * f for i < n.
QUILLON_CLONES inline void add_scaled_run(double *__restrict to, double f,
                                          const double *__restrict from, std::size_t n)
{
    add_times_into(to, f, from, n);
}

// How x -> x + c moves the doubles of bits base .. base + len - 1. When x0,
// the last x and both sums lie in one binade, the doubles are x0 + i*u for
// one spacing u and the sums x0 + c + i*u all round on that spacing: with
// the error e of the first sum below u/2 the i-th is fl(x0 + c) + i*u
// (Alike); with e = +-u/2 every sum is half-way and rounds to the even
// double of its two, so they land in pairs on every other double (Pairs).
// Across a binade the spacing changes (Apart).
struct RunMove {
    enum Kind { Alike, Pairs, Apart } kind = Alike;
    bool rounded_down = false;  // Pairs: the first sum rounded down, as e > 0
};

inline RunMove run_move(std::uint64_t base, std::size_t len, double c)
{
    if (len <= 1) {
        return RunMove{RunMove::Alike};
    }
    const std::uint64_t last = base + len - 1;
    const double x0 = double_of(base);
    const double s0 = x0 + c;
    const double s1 = double_of(last) + c;
    const std::uint64_t binade = base >> 52;
    if (binade == 0 || (last >> 52) != binade || (bits_of(s0) >> 52) != binade ||
        (bits_of(s1) >> 52) != binade) {
        return RunMove{RunMove::Apart};
    }
    // The exact error of the first sum (Knuth's two-sum).
    const double cv = s0 - x0;
    const double e = (x0 - (s0 - cv)) + (c - cv);
    const double u = double_of(base + 1) - x0;  // exact: one binade
    if (2.0 * std::fabs(e) != u) {
        return RunMove{RunMove::Alike};
    }
    return RunMove{RunMove::Pairs, e > 0};
}

inline bool moves_alike(std::uint64_t base, std::size_t len, double c)
{
    return run_move(base, len, c).kind == RunMove::Alike;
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

// The run `r` after x -> x + c, each chance times f, written after the used
// part of `out` (not committed): returns where it starts, and sets `*base`
// and `*len` to its doubles' bits and count (0 where no double lands).
inline double *move_run(const StakeRun &r, double c, double f, Masses &out, std::uint64_t *base,
                        std::size_t *len)
{
    *base = bits_of(double_of(r.base) + c);
    const RunMove how = run_move(r.base, r.len, c);
    if (how.kind == RunMove::Alike) {
        *len = r.len;
        double *to = out.room(r.len);
        scale_run(to, f, r.mass, r.len);
        return to;
    }
    // The step is monotone, so the last lands last.
    *len = bits_of(double_of(r.base + r.len - 1) + c) - *base + 1;
    double *to = out.room(*len);
    std::fill(to, to + *len, 0.0);
    if (how.kind == RunMove::Pairs) {
        // Rounded down first, the i-th lands i + (i odd) on, else i - (i
        // odd): each even landing gets one pair, summed in the run's order.
        std::size_t i = 0;
        if (how.rounded_down) {
            to[0] = r.mass[0] * f;
            i = 1;
        }
        for (; i + 1 < r.len; i += 2) {
            to[i + (how.rounded_down ? 1 : 0)] = r.mass[i] * f + r.mass[i + 1] * f;
        }
        if (i < r.len) {
            to[i + (how.rounded_down ? 1 : 0)] = r.mass[i] * f;
        }
        return to;
    }
    // Whether a start or an end of the run moves alike is monotone in its
    // length: the longest start and end that do move as a whole, the doubles
    // between (across a binade, and on a tie beside it) one by one, all in
    // the order of the run.
    const std::size_t head =
        first_failing(2, r.len + 1, [&](std::size_t k) { return moves_alike(r.base, k, c); }) - 1;
    const std::size_t tail_at = first_failing(
        head, r.len, [&](std::size_t j) { return !moves_alike(r.base + j, r.len - j, c); });
    add_scaled_run(to, f, r.mass, head);
    // The doubles that land together are consecutive: their sum is kept in
    // a register, added in the order of the run as to[t] += ... would.
    if (head < tail_at) {
        std::uint64_t t = bits_of(double_of(r.base + head) + c) - *base;
        double sum = to[t];
        for (std::size_t i = head; i < tail_at; ++i) {
            const std::uint64_t at = bits_of(double_of(r.base + i) + c) - *base;
            if (at != t) {
                to[t] = sum;
                t = at;
                sum = to[t];
            }
            if (r.mass[i] != 0.0) {
                sum += r.mass[i] * f;
            }
        }
        to[t] = sum;
    }
    if (tail_at < r.len) {
        const std::uint64_t at = bits_of(double_of(r.base + tail_at) + c) - *base;
        add_scaled_run(to + at, f, r.mass + tail_at, r.len - tail_at);
    }
    return to;
}

}  // namespace quillon::odds::sweep
