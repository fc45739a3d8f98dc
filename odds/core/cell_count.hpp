// The cells a level sweep (level_sweep.hpp) will reach, counted from the
// settings before any sweep: a budget too small for them is refused at once
// rather than after spending it.
//
// In cents, with d = round(2u) and m = 1 + 2L - W the stake in steps of d,
// the cell (L, W) of a level with peak P has the nominal balance
//     4b = 4P + d*(2 + 6L - m - m*m),
// below the peak iff m*m + m > 6L + 2 and live (b >= floor + stake) iff
// d*(m*m + 5m - 6L - 2) <= 4*(P - floor). In a row both hold on an interval
// of W (b grows with W, the stake falls), a loss keeps W and a win moves to
// W + 1, so the cells reached in row L are [max(a, first live W), last W
// below the peak] with a the first W reached in row L - 1, and the rows end
// at the first that no loss reaches. Over a run of rows in which neither
// bound of m moves, that is two arithmetic series: the count is one step
// per change of either bound, about sqrt(6L) of them in L rows.
//
// The live run's table maximum stops every stake above it, so m is also at
// most m_max, a bound of its own on the interval of a row.
//
// A whole-cents sweep has one state per cell, so this is its count of
// states exactly; with a unit not exact in binary a cell holds one state or
// more, so this is a lower bound, with the floor taken strictly (a tie at
// the loss limit can go either way there).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillon::odds {

namespace cells {

// The count in integers of type Wide, which must hold 16 * (cap + y).
template <class Wide>
std::uint64_t level_cells(Wide y, Wide m_max, std::uint64_t cap, std::uint64_t &work)
{
    Wide n = 1;           // the entry, row 0
    Wide a = 0, b = 0;    // the W reached in the last row
    Wide lo = 1, hi = 1;  // the bounds of m in the last row
    Wide row = 0;
    auto below_peak = [](Wide m, Wide l) { return m * m + m > 6 * l + 2; };
    auto live = [&](Wide m, Wide l) { return m * m + 5 * m - 6 * l - 2 <= y; };
    for (; work != 0; --work) {
        // One row on its own: the bounds move here, and here the rows can end.
        ++row;
        while (!below_peak(lo, row)) {
            ++lo;
        }
        while (hi < m_max && live(hi + 1, row)) {
            ++hi;
        }
        const Wide peak_w = 1 + 2 * row - lo;  // the last W below the peak
        const Wide first = std::max(a, 1 + 2 * row - hi);
        if (first > std::min(b, peak_w)) {
            break;
        }
        n += peak_w - first + 1;
        a = first;
        b = peak_w;
        if (n > static_cast<Wide>(cap)) {
            break;
        }
        // The rows up to the next move of a bound: lo moves at the first row
        // with lo*lo + lo <= 6L + 2, hi at the first with hi + 1 live.
        const Wide lo_moves = (lo * lo + lo - 2 + 5) / 6;
        const Wide h = hi + 1;
        const Wide hi_moves = hi >= m_max ? std::numeric_limits<Wide>::max()
                                          : std::max(row + 1, (h * h + 5 * h - 2 - y + 5) / 6);
        const Wide last = std::min(lo_moves, hi_moves) - 1;
        if (last <= row) {
            continue;
        }
        // Rows row+1..last: W below the peak ends at 1 + 2L - lo; the first
        // live W, 1 + 2L - hi, passes a after row (a + hi - 1) / 2.
        const Wide stuck_end = std::min(last, std::max(row, (a + hi - 1) / 2));
        if (stuck_end > row) {
            // a stays: 2 + 2L - lo - a cells in row L.
            const Wide k = stuck_end - row;
            n += k * (2 - lo - a) + (row + 1 + stuck_end) * k;
        }
        if (last > stuck_end) {
            if (hi < lo + 2) {
                // The first live W passes the last row's end: no loss
                // reaches the row after stuck_end.
                break;
            }
            n += (last - stuck_end) * (hi - lo + 1);
            a = 1 + 2 * last - hi;
        }
        b = 1 + 2 * last - lo;
        row = last;
        if (n > static_cast<Wide>(cap)) {
            break;
        }
    }
    return n > static_cast<Wide>(cap) ? cap + 1 : static_cast<std::uint64_t>(n);
}

}  // namespace cells

// Steps of counting (a few nanoseconds each) a computation may spend before
// its sweep: enough to count past the default budget at any settings.
inline constexpr std::uint64_t kCountingWork = std::uint64_t{1} << 24;

// The cells of a level whose peak lies `above` cents above the floor, with
// the stake step d (> 0) and stakes of at most `m_max` steps (at least 1):
// at least 1, the entry. Stops counting once past `cap` and returns what it
// has then, which is above `cap`. Each step takes one from `work`; once it
// is 0 the count stops short, at a number of cells the level has at least.
inline std::uint64_t level_cells(std::int64_t above, std::int64_t d, std::uint64_t cap,
                                 std::uint64_t &work,
                                 std::int64_t m_max = std::numeric_limits<std::int64_t>::max())
{
    if (above < d) {
        return 1;  // the entry's first stake already passes the floor
    }
    // m*m + 5m - 6L - 2 <= y. Each row reached has a cell, so L <= cap + 1
    // and m*m stays below about 6 * (cap + y): 64 bits while both are small.
    constexpr std::int64_t kNarrow = std::int64_t{1} << 28;
    const std::int64_t y = static_cast<std::int64_t>(static_cast<__int128>(above) * 4 / d);
    if (y < kNarrow && cap < static_cast<std::uint64_t>(kNarrow) * kNarrow) {
        return cells::level_cells<std::int64_t>(y, m_max, cap, work);
    }
    return cells::level_cells<__int128>(y, m_max, cap, work);
}

}  // namespace quillon::odds
