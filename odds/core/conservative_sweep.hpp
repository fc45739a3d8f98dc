// The sweep of one peak level of the live run's "Conservative" mode in
// whole cents (level_sweep.hpp's grid), where a capped win can bring the run
// back to a state of the level other than its entry.
//
// With step = d / 2 (d = round(2u)), a state of the level of peak P is its
// distance below the peak, delta steps, and its stake, y * d. A loss leads
// to (delta + 2y, y + 2); a win to (delta - y, y - 1), a new peak once
// delta - y <= 0, and capped to (t, t) for t = delta - y when y - 1 > t:
//     if balance + bet_amount / 2 > last_balance: bet_amount = 2 * difference
// Every other step raises y^2 - 2 delta (by 4 a loss, by 1 a win) and keeps
// r = y^2 + y - 2 delta but for a loss (r + 6), so the level's cells lie in
// rows r, each a run of y read from the top down, and only a cap leads back,
// to the capped state C_t (row t^2 - t, y = t). Without the caps the level
// is acyclic, and its figures are linear in what enters it at the capped
// states: with x_t the chance entering C_t by a cap, and T[s][t] the chance
// that a run from C_s makes its next cap into C_t, x = a + T'x, a from the
// entry. So the level is swept three times, each a pass over the rows with
// three rows in memory, each cell taking what its two parents send it:
//   1. each cell holding a chance for every source (the entry and each C_s
//      whose loss can still play on), which gives a and T at the caps;
//   2. after solving for x, the chances from the entry and x at the capped
//      states together, each with its spins since the entry summed (the
//      chance times the spins), which gives the figures and, at the caps,
//      the spins entering C_t, c;
//   3. the spins entering each C_t from x's own returns, z = c + T'z, carried
//      on alone: they add to the second moment of the spins and to the spins
//      of the exits and the returns.
// The states are the distinct cells reached with a chance above zero: as
// the search with renewal points counts them, but for the cells deep in a
// level whose chance underflows to 0, which lead nowhere and are skipped.
#pragma once

#include "odds/core/budget.hpp"
#include "odds/core/grid.hpp"
#include "odds/core/sweepers.hpp"
#include "odds/core/tally.hpp"
#include "odds/core/vector_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::odds {
namespace sweep {

template <class M, class = void>
struct HasCapsWins : std::false_type {};
template <class M>
struct HasCapsWins<M, std::void_t<decltype(std::declval<const M &>().caps_wins())>>
    : std::true_type {};

// What the budget counts for a state of this sweep: it carries a chance for
// each source alive (about 60 deep in a level), about twenty times the work
// of a state of the Normal mode's sweep.
inline constexpr std::uint64_t kCappedStateWork = 24;

// Whether a model caps its wins below the peak: the live run's in the
// "Conservative" mode.
template <class Model>
bool caps_wins(const Model &m)
{
    if constexpr (HasCapsWins<Model>::value) {
        return m.caps_wins();
    }
    else {
        return false;
    }
}

// The colours [lo, hi) of a chance, by index.
struct Colours {
    std::uint32_t lo, hi;
};

// Pass 1's step into a cell, four chances at a time (vector_loops.hpp):
// v = q * lv + p * wv (a term absent where its parent is null) over the
// colours `blocks`, whole blocks of four, where every colour of a parent
// outside its own range is 0 (and q * 0 adds nothing); then the colours of
// `scan` that stay above zero, and where `cap` is not null, cap += p * v
// over them. The blocks fall where the parents' own stores did, so that
// their reads are forwarded from those.
QUILLON_CLONES inline Colours pull_colours(double *__restrict v, double q,
                                           const double *__restrict lv, double p,
                                           const double *__restrict wv, Colours blocks,
                                           Colours scan, double *__restrict cap)
{
    const std::size_t from = blocks.lo, n = blocks.hi - blocks.lo;
    if (lv != nullptr && wv != nullptr) {
        set_sum(v + from, q, lv + from, p, wv + from, n);
    }
    else if (lv != nullptr) {
        set_times(v + from, q, lv + from, n);
    }
    else if (wv != nullptr) {
        set_times(v + from, p, wv + from, n);
    }
    else {
        std::fill(v + from, v + from + n, 0.0);
    }
    while (scan.lo < scan.hi && v[scan.lo] == 0.0) {
        ++scan.lo;
    }
    while (scan.hi > scan.lo && v[scan.hi - 1] == 0.0) {
        --scan.hi;
    }
    if (cap != nullptr) {
        add_times_into(cap + scan.lo, p, v + scan.lo, scan.hi - scan.lo);
    }
    return scan;
}

// The bytes one level's sweep may hold: with a sweep on every core, well
// under 1 GB.
inline constexpr std::size_t kLevelBytes = std::size_t{48} << 20;

struct ConservativeSweeper {
    const Grid &g;
    Control &ctl;
    double p, q;
    std::uint64_t pending = 0;  // states not yet published

    // Whether the entry's stake is an int (an int base unit): a capped
    // stake, round(2 * difference, 2), is then a float and the stakes after
    // it too, so a cell reached both with and without a cap since the entry
    // holds two states, as the search keys them.
    bool int_stakes = false;

    ConservativeSweeper(const Grid &grid, Control &control, double win, double loss,
                        bool int_entry_stake)
        : g(grid), ctl(control), p(win), q(loss), int_stakes(int_entry_stake)
    {}

    // How a cell was reached since the entry (passes 2 and 3).
    static constexpr std::uint8_t kUncapped = 1, kCapped = 2;

    // The level's shape: its distance to the floor in steps and the largest
    // stake the table takes, in units of d.
    std::int64_t room = 0, y_cap = 0;
    std::int64_t peak = 0;
    std::size_t first_exit = 0;
    bool returns = true;

    bool live(std::int64_t delta, std::int64_t y) const
    {
        return delta + 2 * y <= room && y <= y_cap;
    }
    // The smallest y of row r (delta >= 0: y^2 + y >= r), from one of an
    // earlier row.
    static std::int64_t first_y(std::int64_t r, std::int64_t from)
    {
        while (from * from + from < r) {
            ++from;
        }
        return from;
    }
    // The rows met: r = 0 or 2 modulo 6 (the entry's row is 2, C_t's is
    // t^2 - t, and a loss adds 6), taken in turn so that a loss leads two
    // rows on.
    static std::int64_t next_row(std::int64_t r) { return r % 6 == 0 ? r + 2 : r + 4; }

    // The colours of pass 1: 0 the entry, t for C_t (t = 1..colours - 1).
    std::size_t colours = 0;
    // Pass 1: [t][colour], the chance entering C_t by a cap; then the
    // factors of I - T' in the coloured rows. Each row t is 0 outside the
    // colours [cap_from[t], cap_to[t]) and the factors' columns.
    std::vector<double> caps;
    std::vector<std::uint32_t> cap_from, cap_to;
    bool caps_clean = false;                         // all 0
    std::vector<std::size_t> solve_from, solve_end;  // by row: its columns that may not be 0
    std::int64_t top_cap = 0;                        // the largest t of a live C_t

    // Pass 1's rows: three in turn (a row, the one after it, and the one
    // after that, which a loss from the first reaches), each `width` cells
    // of a chance per colour from first_y(r), `stride` apart; a cell's
    // colours outside [from, to) are 0. Between passes all is 0 (`clean`),
    // each cell's colours that may not be 0 in `written`.
    struct ChanceRow {
        std::int64_t base = 0;        // the y of cell 0
        std::int64_t lo = 1, hi = 0;  // the cells that may hold a chance, by index
    };
    std::vector<double> chance;  // [row][cell][colour], from a 32-byte boundary
    std::vector<std::uint32_t> chance_from, chance_to;  // [row][cell]
    std::vector<Colours> written;                       // [row][cell]
    // While pass 1 runs, a row t of caps holds the colours of rows r = 0
    // modulo 6 then those of rows r = 2, so that a capped win adds to one
    // stretch of it; cap_part[part][t] the stretch of each part written.
    std::vector<Colours> cap_part[2];
    std::vector<double> scratch;
    std::vector<std::uint32_t> global[2];  // the colours of rows r = 0 and 2 modulo 6
    bool chance_clean = false;

    // Pass 1, cell by cell from the largest y down. A cell's chance of a
    // colour is q times its loss parent's (row r - 6, y - 2) plus p times
    // its win parent's (row r, y + 1, where that win is not capped), each
    // product rounded and the two summed: what the parents' steps add to a
    // cell that held 0, in either order. The wins capped into C_t add to
    // caps[t], in the order of the rows. The colours of a source die out a
    // few thousand rows below it: only those above zero are carried.
    void chances(std::size_t width)
    {
        // A loss keeps r modulo 6 and a win keeps the row, so a row of
        // r = 0 modulo 6 holds only the colours that start in such rows
        // (C_t for t = 0 or 1 modulo 3) and one of r = 2 only the others
        // (the entry and t = 2 modulo 3): each row numbers its own, and
        // `global` gives their colours.
        const std::size_t C = colours;
        for (std::vector<std::uint32_t> &of_part : global) {
            of_part.clear();
        }
        for (std::uint32_t c = 0; c < C; ++c) {
            global[c == 0 || c % 3 == 2 ? 1 : 0].push_back(c);
        }
        auto local = [](std::uint32_t c) -> std::uint32_t {
            return c == 0       ? 0
                   : c % 3 == 2 ? (c + 1) / 3
                   : c % 3 == 0 ? 2 * (c / 3) - 1
                                : 2 * (c / 3);
        };
        const std::size_t stride = (std::max(global[0].size(), global[1].size()) + 3) / 4 * 4;
        for (std::vector<Colours> &c : cap_part) {
            c.assign(cap_from.size(), Colours{std::numeric_limits<std::uint32_t>::max(), 0});
        }
        const std::size_t cells = 3 * width, size = cells * stride + 4;
        if (!chance_clean) {
            chance.assign(std::max(chance.size(), size), 0.0);
        }
        else if (chance.size() < size) {
            chance.resize(size, 0.0);
        }
        chance_clean = false;
        written.assign(cells, Colours{0, 0});
        double *const data =
            chance.data() + (32 - reinterpret_cast<std::uintptr_t>(chance.data()) % 32) % 32 / 8;
        chance_from.resize(std::max(chance_from.size(), cells));
        chance_to.resize(chance_from.size());
        ChanceRow rowsof[3];
        auto cell_at = [&](int k, std::int64_t i) {
            return static_cast<std::size_t>(k) * width + static_cast<std::size_t>(i);
        };
        std::size_t next = 1;  // the next coloured C_t
        std::uint64_t visited = 0;
        std::int64_t base = 1;
        bool before_empty = true;  // the row before this one holds no chance
        for (std::int64_t r = 0, ri = 0;; r = next_row(r), ++ri) {
            const int k = static_cast<int>(ri % 3);
            const int part = r % 6 == 0 ? 0 : 1;
            const std::uint32_t *const to_global = global[part].data();
            // Where this row's colours lie in a row of caps while pass 1 runs.
            const std::size_t part_at = part == 0 ? 0 : global[0].size();
            const ChanceRow &up = rowsof[(ri + 1) % 3];  // row r - 6; none before row 6
            const bool up_live = ri >= 2 && up.lo <= up.hi;
            ChanceRow &row = rowsof[k];
            base = first_y(r, base);
            row.base = base;
            row.lo = 1;
            row.hi = 0;
            // The sources that start in this row: the entry (y = 1, colour 0)
            // in row 2 and C_t (y = t, colour t) in row t^2 - t.
            std::int64_t inject_y[2] = {0, 0};
            std::uint32_t inject_c[2] = {0, 0};
            int injects = 0;
            if (r == 2) {
                inject_y[injects] = 1;
                inject_c[injects++] = 0;
            }
            if (next < C && static_cast<std::int64_t>(next * next - next) == r) {
                inject_y[injects] = static_cast<std::int64_t>(next);
                inject_c[injects++] = local(static_cast<std::uint32_t>(next));
                ++next;
            }
            std::int64_t top = up_live ? up.base + up.hi + 2 : 0;
            for (int j = 0; j < injects; ++j) {
                top = std::max(top, inject_y[j]);
            }
            const std::int64_t up_lo_y = up_live ? up.base + up.lo + 2 : top + 1;
            const std::int64_t up_hi_y = up_live ? up.base + up.hi + 2 : top;
            std::int64_t low_inject = top + 1;  // the lowest source's y
            for (int j = 0; j < injects; ++j) {
                low_inject = std::min(low_inject, inject_y[j]);
            }
            bool above = false;  // the cell above (y + 1) holds a chance
            for (std::int64_t y = top; y >= base; --y) {
                const std::int64_t i = y - base;
                if (i >= static_cast<std::int64_t>(width)) {
                    throw OffGrid{};
                }
                const std::size_t at = cell_at(k, i);
                bool injected = false;
                for (int j = 0; j < injects; ++j) {
                    injected |= inject_y[j] == y;
                }
                if (!above && y < up_lo_y && !injected) {
                    if (y < low_inject) {
                        break;  // nothing comes to the cells below
                    }
                    chance_from[at] = chance_to[at] = 0;  // a source further down
                    continue;
                }
                const std::int64_t twice = y * y + y - r;
                if (twice < 0 || twice % 2 != 0) {
                    throw OffGrid{};
                }
                const std::int64_t delta = twice / 2;
                double *const v = data + at * stride;
                std::uint32_t lo = 0, hi = 0;
                if (live(delta, y)) {
                    // The parents' colours, [a0, a1) by loss and [b0, b1) by win.
                    const double *lv = nullptr, *wv = nullptr;
                    std::uint32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
                    if (y >= up_lo_y && y <= up_hi_y) {
                        const std::size_t from = cell_at((k + 1) % 3, y - 2 - up.base);
                        a0 = chance_from[from];
                        a1 = chance_to[from];
                        lv = data + from * stride;
                    }
                    if (above && delta > 0 && y <= delta) {
                        const std::size_t from = at + 1;
                        b0 = chance_from[from];
                        b1 = chance_to[from];
                        wv = data + from * stride;
                    }
                    if (a0 == a1) {
                        lv = nullptr;
                    }
                    if (b0 == b1) {
                        wv = nullptr;
                    }
                    lo = std::numeric_limits<std::uint32_t>::max();
                    hi = 0;
                    if (lv != nullptr) {
                        lo = a0;
                        hi = a1;
                    }
                    if (wv != nullptr) {
                        lo = std::min(lo, b0);
                        hi = std::max(hi, b1);
                    }
                    for (int j = 0; j < injects; ++j) {
                        if (inject_y[j] == y) {
                            lo = std::min(lo, inject_c[j]);
                            hi = std::max(hi, inject_c[j] + 1);
                        }
                    }
                    // Where its win is capped into a live C_t: caps[t] takes it.
                    const std::int64_t nd = delta - y;
                    const bool capping = nd > 0 && y - 1 > nd && live(nd, nd);
                    double *const cap =
                        capping ? caps.data() + static_cast<std::size_t>(nd) * C + part_at
                                : nullptr;
                    if (lo < hi) {
                        // Whole blocks of four; what the slot held before
                        // outside them is cleared.
                        const Colours blocks{lo / 4 * 4, (hi + 3) / 4 * 4};
                        Colours &old = written[at];
                        if (old.lo < blocks.lo) {
                            std::fill(v + old.lo, v + std::min(old.hi, blocks.lo), 0.0);
                        }
                        if (old.hi > blocks.hi) {
                            std::fill(v + std::max(old.lo, blocks.hi), v + old.hi, 0.0);
                        }
                        old = blocks;
                        // No source starts where a win is capped (C_t wins
                        // the peak, the entry too): its own colour goes in
                        // after the parents'.
                        const Colours got = pull_colours(v, q, lv, p, wv, blocks, Colours{lo, hi},
                                                         injected ? nullptr : cap);
                        lo = got.lo;
                        hi = got.hi;
                        if (injected) {
                            for (int j = 0; j < injects; ++j) {
                                if (inject_y[j] == y) {
                                    v[inject_c[j]] += 1.0;
                                }
                            }
                            lo = blocks.lo;
                            hi = blocks.hi;
                            while (lo < hi && v[lo] == 0.0) {
                                ++lo;
                            }
                            while (hi > lo && v[hi - 1] == 0.0) {
                                --hi;
                            }
                            if (cap != nullptr) {
                                add_scaled_run(cap + lo, p, v + lo, hi - lo);
                            }
                        }
                    }
                    else {
                        lo = hi = 0;
                    }
                    if (lo < hi && capping) {
                        const auto c = static_cast<std::size_t>(nd);
                        cap_from[c] = std::min(cap_from[c], to_global[lo]);
                        cap_to[c] = std::max(cap_to[c], to_global[hi - 1] + 1);
                        Colours &in_part = cap_part[part][c];
                        in_part = Colours{std::min(in_part.lo, lo), std::max(in_part.hi, hi)};
                    }
                    if (lo < hi && nd > 0 && y - 1 <= nd && y - 1 <= 0) {
                        throw OffGrid{};  // a stake of nothing: not the grid's run
                    }
                }
                chance_from[at] = lo;
                chance_to[at] = hi;
                above = lo < hi;
                if (!above) {
                    continue;
                }
                if (row.lo > row.hi) {
                    row.hi = i;
                }
                row.lo = i;
                // The budget counts the states of pass 2, which the figures
                // report; this pass only answers a stop.
                if ((++visited & 8191) == 0 && ctl.stopped()) {
                    throw Cancelled{};
                }
            }
            const bool empty = row.lo > row.hi;
            if (empty && before_empty && r >= 2 && next >= C) {
                for (std::size_t c = 0; c < cells; ++c) {
                    std::fill(data + c * stride + written[c].lo, data + c * stride + written[c].hi,
                              0.0);
                }
                chance_clean = true;
                to_global_caps();
                return;
            }
            before_empty = empty;
        }
    }
    // Each row of caps from its two parts to its colours in order, the rest
    // of it left 0.
    void to_global_caps()
    {
        const std::size_t C = colours;
        scratch.resize(C);
        for (std::size_t t = 0; t < cap_part[0].size(); ++t) {
            double *const row = caps.data() + t * C;
            std::size_t at = 0;
            for (int part = 0; part < 2; ++part) {
                const Colours c = cap_part[part][t];
                const std::size_t from = part == 0 ? 0 : global[0].size();
                for (std::uint32_t k = c.lo; k < c.hi; ++k) {
                    scratch[at++] = row[from + k];
                    row[from + k] = 0.0;
                }
            }
            at = 0;
            for (int part = 0; part < 2; ++part) {
                const Colours c = cap_part[part][t];
                for (std::uint32_t k = c.lo; k < c.hi; ++k) {
                    row[global[part][k]] = scratch[at++];
                }
            }
        }
    }

    // What passes 2 and 3 sum, in the order of the cells.
    struct Sums {
        Tally &t;
        double &return_spins;
        std::vector<double> &cap_spins;
        std::vector<double> &exit_mass, &exit_spins;
        std::vector<std::uint8_t> &exit_hit;
        std::uint64_t &states;
    };
    // Passes 2 and 3's rows: three in turn, by y, a cell's chance m, its
    // spins summed plus that chance (s + m, what its steps carry on) and
    // how it was reached (0 for a cell without either).
    struct SumRow {
        std::int64_t lo = 1, hi = 0;  // the y of the cells written
    };
    std::vector<double> sum_m[3], sum_out[3];
    std::vector<std::uint8_t> sum_how[3];

    // Pass 2 (Counting: the entry and x at the capped states, counting the
    // states) or pass 3 (the spins entering the capped states alone), cell
    // by cell from the largest y down, the rows from the top. A cell's
    // chance is q times its loss parent's (row r - 6, y - 2) plus p times
    // its win parent's (y + 1, where that win is not capped), and its spins
    // summed the same of the parents' s + m: what the parents' steps add to
    // a cell that held 0, in either order; at C_t the source is added after
    // the loss and before the win, as the rows met them. Every sum of the
    // figures is taken in the order of the cells and, within a cell, its
    // loss before its win. `Marks`: a cell reached both with and without a
    // cap since the entry is two states (int_stakes). Pass 3 carries no
    // chance (entry_mass and src_mass are 0): every chance of it is 0, and
    // what it would add, x + 0 or x + 0 * balance, is left out.
    template <bool Counting, bool Marks>
    void sweep_sums(double entry_mass, const std::vector<double> &src_mass,
                    const std::vector<double> &src_spins, Sums &out)
    {
        const std::size_t T = src_mass.size();
        std::fill(out.cap_spins.begin(), out.cap_spins.end(), 0.0);
        std::int64_t last = 2;
        for (std::size_t c = 1; c < T; ++c) {
            if (src_mass[c] > 0.0 || src_spins[c] > 0.0) {
                last = static_cast<std::int64_t>(c * c - c);
            }
        }
        // A cell's y is at most room / 2 (delta >= 0 and delta + 2y <= room).
        const auto ys = static_cast<std::size_t>(std::max<std::int64_t>(room, 0) / 2 + 4);
        for (int k = 0; k < 3; ++k) {
            if (sum_m[k].size() < ys) {
                sum_m[k].resize(ys);
                sum_out[k].resize(ys);
                sum_how[k].resize(ys);
            }
        }
        SumRow meta[3];
        Tally &t = out.t;
        std::size_t next = 1;  // the next C_t by row
        std::uint64_t visited = 0;
        std::int64_t base = 1;
        bool before_empty = true;
        for (std::int64_t r = 0, ri = 0;; r = next_row(r), ++ri) {
            const int k = static_cast<int>(ri % 3), up_k = static_cast<int>((ri + 1) % 3);
            const SumRow up = ri >= 2 ? meta[up_k] : SumRow{};
            SumRow &row = meta[k];
            row = SumRow{};
            base = first_y(r, base);
            double *const M = sum_m[k].data(), *const O = sum_out[k].data();
            std::uint8_t *const H = sum_how[k].data();
            const double *const UM = sum_m[up_k].data(), *const UO = sum_out[up_k].data();
            const std::uint8_t *const UH = sum_how[up_k].data();
            // The sources of the row: the entry (y = 1) in row 2 and C_t
            // (y = t) in row t^2 - t, where they hold anything.
            std::int64_t inject_y = -1, entry_y = -1;
            double inject_m = 0, inject_s = 0;
            if (r == 2 && entry_mass > 0.0) {
                entry_y = 1;
            }
            if (next < T && static_cast<std::int64_t>(next * next - next) == r) {
                if (src_mass[next] > 0.0 || src_spins[next] > 0.0) {
                    inject_y = static_cast<std::int64_t>(next);
                    inject_m = src_mass[next];
                    inject_s = src_spins[next];
                }
                ++next;
            }
            std::int64_t top = std::max(inject_y, entry_y);
            if (up.lo <= up.hi) {
                top = std::max(top, up.hi + 2);
            }
            // Above the live cells nothing is reached.
            while (top >= base && !live((top * top + top - r) / 2, top)) {
                --top;
            }
            const std::int64_t low_source =
                std::min(inject_y < 0 ? top + 1 : inject_y, entry_y < 0 ? top + 1 : entry_y);
            const std::int64_t up_lo = up.lo <= up.hi ? up.lo + 2 : top + 1,
                               up_hi = up.lo <= up.hi ? up.hi + 2 : top;
            if (top >= static_cast<std::int64_t>(ys)) {
                throw OffGrid{};
            }
            auto clear = [&](std::int64_t y) {
                if constexpr (Counting) {
                    M[y] = 0.0;
                }
                O[y] = 0.0;
                if constexpr (Marks) {
                    H[y] = 0;
                }
            };
            // The win of the cell above, where it lands here: its m and s + m.
            bool carried = false, any = false;
            double carry_m = 0, carry_o = 0;
            std::uint8_t carry_how = 0;
            for (std::int64_t y = top; y >= base; --y) {
                if (!carried && y < up_lo && y != inject_y && y != entry_y) {
                    if (y < low_source) {
                        break;  // nothing comes to the cells below
                    }
                    clear(y);
                    continue;
                }
                const std::int64_t delta = (y * y + y - r) / 2;
                double m = 0, s = 0;
                std::uint8_t how = 0;
                if (y >= up_lo && y <= up_hi) {
                    if constexpr (Counting) {
                        m = q * UM[y - 2];
                    }
                    s = q * UO[y - 2];
                    if constexpr (Marks) {
                        how = UH[y - 2];
                    }
                }
                if (y == entry_y) {
                    m += entry_mass;
                    how |= kUncapped;
                }
                if (y == inject_y) {
                    m += inject_m;
                    s += inject_s;
                    how |= kCapped;
                }
                if (carried) {
                    if constexpr (Counting) {
                        m += p * carry_m;
                    }
                    s += p * carry_o;
                    how |= carry_how;
                }
                carried = false;
                if ((!Counting || m == 0.0) && s == 0.0) {
                    clear(y);
                    continue;
                }
                // The row's cells that hold anything: the next rows read
                // no further.
                if (row.lo > row.hi) {
                    row.hi = y;
                }
                row.lo = y;
                if constexpr (Counting) {
                    const std::uint64_t n = Marks && how == (kUncapped | kCapped) ? 2 : 1;
                    out.states += n;
                    ctl.add_states(pending, n * kCappedStateWork);
                }
                else if ((++visited & 8191) == 0 && ctl.stopped()) {
                    throw Cancelled{};
                }
                any = true;
                double o = s;
                if constexpr (Counting) {
                    t.spins += m;
                    t.spins_sq += 2.0 * s + m;
                    o = s + m;
                    M[y] = m;
                }
                else {
                    t.spins_sq += 2.0 * s;
                }
                O[y] = o;
                if constexpr (Marks) {
                    H[y] = how;
                }
                // The loss: a cell of row r + 6 (which takes it from here),
                // else an end.
                if (const std::int64_t nd = delta + 2 * y; Counting && !live(nd, y + 2)) {
                    const std::int64_t b = peak - nd * g.step;
                    t.add_end(q * m, g.ends.outcome(g.rules, b, (y + 2) * g.rules.d),
                              static_cast<double>(b) / 100.0);
                }
                // The win.
                const std::int64_t nd = delta - y;
                if (nd > 0) {
                    std::int64_t ny = y - 1;
                    const bool capped = ny > nd;
                    if (capped) {
                        ny = nd;
                    }
                    if (ny <= 0) {
                        throw OffGrid{};  // a stake of nothing: not the grid's run
                    }
                    if (!live(nd, ny)) {
                        if constexpr (Counting) {
                            const std::int64_t b = peak - nd * g.step;
                            t.add_end(p * m, g.ends.outcome(g.rules, b, ny * g.rules.d),
                                      static_cast<double>(b) / 100.0);
                        }
                    }
                    else if (capped) {
                        out.cap_spins[static_cast<std::size_t>(nd)] += p * o;
                    }
                    else {
                        carried = true;
                        carry_m = m;
                        carry_o = o;
                        carry_how = how;
                    }
                    continue;
                }
                if (nd == 0 && returns) {
                    out.return_spins += p * o;
                    continue;
                }
                // A new peak, at the stake d.
                const std::int64_t b = peak - nd * g.step;
                if (!(g.rules.within_limits(b, g.rules.d) && g.ends.within(g.rules.d))) {
                    if constexpr (Counting) {
                        t.add_end(p * m, g.ends.outcome(g.rules, b, g.rules.d),
                                  static_cast<double>(b) / 100.0);
                    }
                    continue;
                }
                const std::int64_t lv = (b - g.p0) / g.step;
                if ((b - g.p0) % g.step != 0 || lv < 0 ||
                    static_cast<std::size_t>(lv) < first_exit ||
                    static_cast<std::size_t>(lv) >= g.levels) {
                    throw OffGrid{};
                }
                const std::size_t i = static_cast<std::size_t>(lv) - first_exit;
                out.exit_spins[i] += p * o;
                if constexpr (Counting) {
                    out.exit_mass[i] += p * m;
                    t.leave += p * m;
                    out.exit_hit[i] = 1;
                }
            }
            const bool empty = !any;
            if (empty) {
                row = SumRow{};
            }
            if (empty && before_empty && r >= last) {
                return;
            }
            before_empty = empty;
        }
    }

    // Solves x = a + T'x for x at every C_t (by t; 0 unused): first over
    // the coloured ones, by the factors of I - T' that factorise() made,
    // then the others, which lead to no cap.
    std::vector<double> solve(const std::vector<double> &a) const
    {
        const std::size_t C = colours, K = C - 1, T = a.size();
        auto m = [&](std::size_t i, std::size_t j) { return caps[(i + 1) * C + j + 1]; };
        std::vector<double> x(T, 0.0);
        for (std::size_t i = 0; i < K; ++i) {
            double s = a[i + 1];
            for (std::size_t j = solve_from[i]; j < i; ++j) {
                s -= m(i, j) * x[j + 1];
            }
            x[i + 1] = s;
        }
        for (std::size_t i = K; i-- > 0;) {
            double s = x[i + 1];
            for (std::size_t j = i + 1; j < solve_end[i]; ++j) {
                s -= m(i, j) * x[j + 1];
            }
            x[i + 1] = s / m(i, i);
        }
        for (std::size_t t = C; t < T; ++t) {
            double s = a[t];
            for (std::size_t j = std::max<std::size_t>(cap_from[t], 1); j < cap_to[t]; ++j) {
                s += caps[t * C + j] * x[j];
            }
            x[t] = s;
        }
        return x;
    }
    // LU of I - T' over the coloured C_t, in the place of T' in caps (row
    // i, column j of the matrix at caps[i + 1][j + 1]), without pivoting:
    // column s of T' sums to the chance that a run from C_s caps again,
    // below 1, so the matrix is diagonally dominant by columns. A source
    // caps into a few of the C_t only, so each row keeps the columns
    // [solve_from, solve_end) outside which it is 0, and the factors skip
    // what is 0.
    void factorise()
    {
        const std::size_t C = colours, K = C - 1;
        solve_from.assign(K, 0);
        solve_end.assign(K, 0);
        for (std::size_t i = 0; i < K; ++i) {
            const std::size_t t = i + 1;
            // Colours [lo, hi): never below 1, empty where no cap came.
            const std::size_t hi = cap_to[t],
                              lo = std::min<std::size_t>(std::max<std::size_t>(cap_from[t], 1), hi);
            double *row = caps.data() + t * C;
            for (std::size_t j = lo; j < hi; ++j) {
                row[j] = -row[j];
            }
            row[t] = 1.0 + row[t];
            solve_from[i] = lo < hi ? std::min(i, lo - 1) : i;
            solve_end[i] = lo < hi ? std::max(i + 1, hi - 1) : i + 1;
        }
        auto m = [&](std::size_t i, std::size_t j) -> double & {
            return caps[(i + 1) * C + j + 1];
        };
        for (std::size_t c = 0; c < K; ++c) {
            if ((c & 63) == 63 && ctl.stopped()) {
                throw Cancelled{};
            }
            const double pivot = m(c, c);
            if (!(pivot > 0.0)) {
                throw OddsError("a run from this state never ends: the peak level at " +
                                std::to_string(peak) + " cents");
            }
            for (std::size_t i = c + 1; i < K; ++i) {
                if (solve_from[i] > c || m(i, c) == 0.0) {
                    continue;
                }
                const double f = m(i, c) / pivot;
                m(i, c) = f;
                // row i -= f * row c, past the column c
                add_scaled_run(&m(i, c) + 1, -f, &m(c, c) + 1, solve_end[c] - c - 1);
                solve_end[i] = std::max(solve_end[i], solve_end[c]);
            }
        }
    }
    // Leaves caps all 0 again, as the next level's pass 1 needs it,
    // clearing only what this level wrote.
    void clear_caps(std::size_t T)
    {
        const std::size_t C = colours;
        for (std::size_t t = 1; t < T; ++t) {
            std::size_t lo = cap_from[t], hi = cap_to[t];
            if (t < C) {
                lo = std::min(lo, solve_from[t - 1] + 1);
                hi = std::max(hi, solve_end[t - 1] + 1);
            }
            if (lo < hi) {
                std::fill(caps.begin() + static_cast<std::ptrdiff_t>(t * C + lo),
                          caps.begin() + static_cast<std::ptrdiff_t>(t * C + hi), 0.0);
            }
        }
        caps_clean = true;
    }

    // Sweeps the level of peak `peak_c` cents; exits go to levels `first`
    // and above; `returns_to_entry` as for WholeSweeper.
    LevelResult level(std::int64_t peak_c, std::size_t first, bool returns_to_entry)
    {
        peak = peak_c;
        first_exit = first;
        returns = returns_to_entry;
        const std::int64_t gap = peak - g.rules.floor;
        if (gap < g.rules.d) {
            throw OffGrid{};  // the entry is live: the driver sweeps no other level
        }
        room = gap / g.step;
        y_cap = g.ends.max_stake == std::numeric_limits<std::int64_t>::max()
                    ? room
                    : std::min(room, g.ends.max_stake / g.rules.d);
        // The capped states that can be live, and those of them whose loss
        // plays on: from C_t a win is the peak, so only these lead to caps.
        top_cap = std::max<std::int64_t>(0, std::min(room / 3, y_cap));
        std::int64_t coloured = 0;
        while (coloured + 1 <= top_cap && 5 * (coloured + 1) + 4 <= room && coloured + 3 <= y_cap) {
            ++coloured;
        }
        colours = static_cast<std::size_t>(coloured) + 1;
        // A row's cells lie between y^2 + y >= r and y^2 + 5y <= 2 room + r:
        // w cells with w (w - 1) <= 2 room.
        const auto width = static_cast<std::size_t>(std::sqrt(2.0 * static_cast<double>(room))) + 4;
        const auto T = static_cast<std::size_t>(top_cap) + 1;  // C_t by t, 0 unused
        const std::size_t C = colours;
        // Three rows of a chance per colour and the caps' chances (the system
        // is factorised in their place), with a row and C * C to spare: the
        // same settings are refused as when the system had a matrix of its
        // own and the sweep four rows.
        const double bytes = 8.0 * (4.0 * static_cast<double>(width) * static_cast<double>(C) +
                                    static_cast<double>(T) * static_cast<double>(C) +
                                    static_cast<double>(C) * static_cast<double>(C));
        if (bytes > static_cast<double>(kLevelBytes)) {
            throw OddsError("the exact odds of these settings need more than " +
                            std::to_string(kLevelBytes >> 20) +
                            " MB for the capped states of one peak level (" +
                            std::to_string(C - 1) + " of them); " + ctl.advice);
        }

        // Pass 1: a chance per colour, the colours of row r those of the
        // entry and of every C_t at or above it; at the caps, a and T.
        if (!caps_clean) {
            caps.assign(T * C, 0.0);
        }
        else if (caps.size() < T * C) {
            caps.resize(T * C, 0.0);
        }
        caps_clean = false;
        cap_from.assign(T, std::numeric_limits<std::uint32_t>::max());
        cap_to.assign(T, 0);
        chances(width);
        factorise();
        std::vector<double> a(T, 0.0);
        for (std::size_t t = 1; t < T; ++t) {
            a[t] = caps[t * C];
        }
        const std::vector<double> x = solve(a);

        // Passes 2 and 3: a cell holds its chance and its spins summed.
        LevelResult r;
        std::vector<double> exit_mass(g.levels - std::min(first_exit, g.levels), 0.0);
        std::vector<double> exit_spins(exit_mass.size(), 0.0);
        std::vector<std::uint8_t> exit_hit(exit_mass.size(), 0);
        Tally t;
        double return_spins = 0;
        std::vector<double> cap_spins(T, 0.0);
        Sums sums{t, return_spins, cap_spins, exit_mass, exit_spins, exit_hit, r.states};
        const std::vector<double> none(T, 0.0);
        if (int_stakes) {
            sweep_sums<true, true>(1.0, x, none, sums);
        }
        else {
            sweep_sums<true, false>(1.0, x, none, sums);
        }
        const std::vector<double> z = solve(cap_spins);
        clear_caps(T);
        sweep_sums<false, false>(0.0, none, z, sums);
        ctl.publish(pending);
        r.tally = t;
        r.return_spins = return_spins;
        collect_exits(r, first_exit, exit_mass, exit_spins, exit_hit);
        return r;
    }
};

}  // namespace sweep
}  // namespace quillon::odds
