// How many spins a run lasts, spin by spin, from its levels (level_sweep.hpp)
// rather than from every state at every spin.
//
// A state of a level is met exactly L + W spins after the level's entry
// (every loss and every win below the peak is one spin), so one sweep of a
// level gives, by the spins since its entry, the chance of ending, of being
// back at the entry, of entering each higher level, and of being at a live
// state of the level: its profile, up to a horizon. A run's spins are then
// the sums of its excursions: with g_k(t) the chance of entering level k
// after t spins from a lower one, the chance of being at its entry after t
// spins is h_k = g_k + h_k * returned_k (convolution in t), every exit of k
// adds h_k * exit to the g of its level, and the run ends after t spins with
// chance sum_k (h_k * ended_k)(t). Peaks never fall, so the levels are taken
// from the start upwards once each. The chance still running after the
// horizon T is sum_k (h_k * occupied_k)(T), and before it that plus the
// chances of ending in between: sums of positive terms, so a small tail
// keeps its digits. The work is the levels times the spins squared, where
// spin by spin (run_length.hpp) it is the states times the spins.
#pragma once

#include "odds/core/budget.hpp"
#include "odds/core/grid.hpp"
#include "odds/core/level_sweep.hpp"
#include "odds/core/run_length.hpp"
#include "odds/core/sweepers.hpp"
#include "odds/core/threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::odds {

// The bytes the profiles and the entry chances may take: each level holds
// four rows of chances over the horizon.
inline constexpr std::size_t kLengthBytes = 600'000'000;

struct LevelProfiles {
    std::vector<sweep::LevelProfile> by_level;  // by level index, the int start's own last
    std::size_t start_level = 0;
    std::size_t horizon = 0;
};

// Every level's profile up to `horizon` spins, on `threads` threads;
// nothing where the grid does not fit (as for sweep_levels). The start is
// live.
template <class Model, class Watch>
std::optional<LevelProfiles> level_profiles(const Model &model, const RunSettings<NativeArith> &set,
                                            const sweep::CentsEnds &ends, Control &ctl,
                                            unsigned threads, std::size_t horizon, Watch &&watch)
{
    if (sweep::caps_wins(model)) {
        return std::nullopt;  // a state is no longer met a fixed number of spins in
    }
    Model m = model;
    const sweep::State start = m.start();
    auto grid = sweep::grid_of(m, set, start, ctl.max_states);
    if (!grid) {
        return std::nullopt;
    }
    grid->ends = ends;
    grid->ends.fit();
    sweep::in_cents_where_drift_decides_nothing(set, *grid);
    const sweep::Grid &g = *grid;
    const std::size_t jobs = g.levels + (g.int_start ? 1 : 0);
    LevelProfiles out;
    out.by_level.resize(jobs);
    out.start_level = g.int_start ? g.levels : 0;
    out.horizon = horizon;
    ctl.total.store(jobs);
    std::atomic<std::size_t> next{0};
    const double p = m.win_chance();
    auto work = [&] {
        Model local = model;
        sweep::Sweeper<Model> sw(local, g, ctl, p, false, horizon);
        sweep::WholeSweeper whole(g, ctl, p, 1.0 - p);
        whole.horizon = horizon;
        for (;;) {
            const std::size_t level = next.fetch_add(1);
            if (level >= jobs) {
                return;
            }
            sw.profile = whole.profile = &out.by_level[level];
            sweep::sweep_level(g, start, level, sw, whole);
            ctl.done.fetch_add(1, std::memory_order_relaxed);
        }
    };
    try {
        run_on_threads(std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs))), ctl,
                       work, watch);
    }
    catch (const sweep::OffGrid &) {
        return std::nullopt;
    }
    return out;
}

// One term of a sum over spins: w * x[t - shift] at spin t, for t >= shift.
// x has kBlock zeros before x[0], so that a block of spins may start
// before the shift.
struct Term {
    const double *x;
    std::size_t shift;
    double w;
};

inline constexpr std::size_t kBlock = 16;

// A row of chances over the spins with kBlock zeros before its first.
class PaddedRow {
  public:
    bool empty() const { return cells_.empty(); }
    void assign(std::size_t n) { cells_.assign(kBlock + n, 0.0); }
    double *data() { return cells_.data() + kBlock; }
    const double *data() const { return cells_.data() + kBlock; }
    double &operator[](std::size_t t) { return cells_[kBlock + t]; }
    double operator[](std::size_t t) const { return cells_[kBlock + t]; }

  private:
    std::vector<double> cells_;
};

// out[t] += the terms at t, each added in the terms' order, for t < n: the
// bulk of the work. Sixteen sums at a time stay in registers while the terms
// pass (on AVX2 where the processor has it); each product and each sum is
// rounded apart and in the same order as one term at a time, so the figures
// are the same everywhere. A term adds nothing before its shift (the zeros
// before x); `by_shift`: the terms come by their shifts, so the first that
// starts after a block ends the block's terms.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
inline void
add_terms(double *__restrict out, std::size_t n, const Term *terms, std::size_t count,
          bool by_shift)
{
    std::size_t t = 0;
#if defined(__GNUC__)
    using Four = double __attribute__((vector_size(32)));
    for (; t + kBlock <= n; t += kBlock) {
        Four a0, a1, a2, a3;
        std::memcpy(&a0, out + t, sizeof a0);
        std::memcpy(&a1, out + t + 4, sizeof a1);
        std::memcpy(&a2, out + t + 8, sizeof a2);
        std::memcpy(&a3, out + t + 12, sizeof a3);
        for (std::size_t j = 0; j < count; ++j) {
            const Term &term = terms[j];
            if (term.shift >= t + kBlock) {
                if (by_shift) {
                    break;
                }
                continue;
            }
            const double *x =
                term.x + (static_cast<std::ptrdiff_t>(t) - static_cast<std::ptrdiff_t>(term.shift));
            Four b0, b1, b2, b3;
            std::memcpy(&b0, x, sizeof b0);
            std::memcpy(&b1, x + 4, sizeof b1);
            std::memcpy(&b2, x + 8, sizeof b2);
            std::memcpy(&b3, x + 12, sizeof b3);
            a0 += term.w * b0;
            a1 += term.w * b1;
            a2 += term.w * b2;
            a3 += term.w * b3;
        }
        std::memcpy(out + t, &a0, sizeof a0);
        std::memcpy(out + t + 4, &a1, sizeof a1);
        std::memcpy(out + t + 8, &a2, sizeof a2);
        std::memcpy(out + t + 12, &a3, sizeof a3);
    }
#endif
    for (; t < n; ++t) {
        double sum = out[t];
        for (std::size_t j = 0; j < count; ++j) {
            if (terms[j].shift <= t) {
                sum += terms[j].w * terms[j].x[t - terms[j].shift];
            }
        }
        out[t] = sum;
    }
}

// The multiply-adds of the sums up to `horizon` spins.
inline std::uint64_t length_work(const LevelProfiles &lp, std::size_t horizon)
{
    std::uint64_t work = 0;
    const std::uint64_t n = horizon + 1;
    for (const sweep::LevelProfile &f : lp.by_level) {
        work += 3 * n;
        for (std::size_t t = 1; t <= horizon; ++t) {
            work += (f.ended[t] != 0.0 ? n - t : 0) + (f.returned[t] != 0.0 ? n - t : 0);
        }
        for (const auto &e : f.exits) {
            work += e.spins <= horizon ? n - e.spins : 0;
        }
    }
    return work;
}

// The length of the run from its levels' profiles, exact up to `horizon`
// spins (at most the profiles'): `ended` until the first spin after which at
// most `tail` is still running, or to the horizon (then not complete).
// `check()` is called after each level and may throw to give up; `run(n,
// work)` runs `work` on n threads (run_on_threads). Both steps run on every
// thread. First the entry chances, level by level from the start up: a
// level's are pulled from the levels below it as soon as each is known,
// term by term in the order in which one thread would push them there, so
// the levels just above the one being finished go on at the same time.
// Then the ends of the levels, the bulk of the work, each level's into its
// own row, the rows added in the levels' order. The figures do not depend
// on the threads.
template <class Check, class Run>
RunLength length_from_profiles(const LevelProfiles &lp, std::size_t horizon, double tail,
                               unsigned threads, Check &&check, Run &&run)
{
    const std::size_t n = horizon + 1;  // after 0 .. horizon spins
    const std::size_t jobs = lp.by_level.size();
    std::vector<PaddedRow> entering(jobs);  // g_k, then h_k
    entering[lp.start_level].assign(n);
    entering[lp.start_level][0] = 1.0;
    std::vector<std::size_t> order{lp.start_level};
    for (std::size_t k = 0; k < jobs; ++k) {
        if (k != lp.start_level) {
            order.push_back(k);
        }
    }
    // What enters each level: the exits into it, by the order of the level
    // they leave, then as met there.
    struct Entry {
        std::size_t from;
        std::size_t spins;
        double chance;
    };
    std::vector<std::vector<Entry>> into(jobs);
    for (const std::size_t level : order) {
        for (const auto &x : lp.by_level[level].exits) {
            if (x.spins <= horizon) {
                into[x.level].push_back(Entry{level, x.spins, x.chance});
            }
        }
    }
    // A level's h is final once its flag is set (with its row's writes).
    std::unique_ptr<std::atomic<bool>[]> known(new std::atomic<bool>[jobs]);
    for (std::size_t k = 0; k < jobs; ++k) {
        known[k].store(false, std::memory_order_relaxed);
    }
    std::mutex mutex;
    std::condition_variable news;
    std::atomic<std::size_t> next{0};
    auto up = [&] {
        std::vector<Term> terms;
        std::vector<std::size_t> back;
        for (;;) {
            const std::size_t at = next.fetch_add(1);
            if (at >= order.size()) {
                return;
            }
            const std::size_t level = order[at];
            PaddedRow &h = entering[level];
            const std::vector<Entry> &in = into[level];
            // The entries whose levels are known, in runs, waiting for the next.
            for (std::size_t i = 0; i < in.size();) {
                std::size_t j = i;
                terms.clear();
                while (j < in.size() && known[in[j].from].load(std::memory_order_acquire)) {
                    const PaddedRow &from = entering[in[j].from];
                    if (!from.empty()) {
                        terms.push_back(Term{from.data(), in[j].spins, in[j].chance});
                    }
                    ++j;
                }
                if (j == i) {
                    // The level below is usually a fraction of a millisecond
                    // from done: a thread put to sleep at once would lose
                    // more than that waking up.
                    const std::atomic<bool> &wanted = known[in[i].from];
                    for (unsigned spin = 0; !wanted.load(std::memory_order_acquire); ++spin) {
                        if (spin < 256) {
                            std::this_thread::yield();
                            continue;
                        }
                        check();
                        std::unique_lock<std::mutex> lock(mutex);
                        news.wait_for(lock, std::chrono::milliseconds(1),
                                      [&] { return wanted.load(std::memory_order_acquire); });
                    }
                    continue;
                }
                if (!terms.empty()) {
                    if (h.empty()) {
                        h.assign(n);
                    }
                    add_terms(h.data(), n, terms.data(), terms.size(), false);
                }
                i = j;
            }
            if (!h.empty()) {
                // h = g + h * returned, in place: returned[0] is 0.
                const sweep::LevelProfile &f = lp.by_level[level];
                back.clear();
                for (std::size_t s = 1; s < n; ++s) {
                    if (f.returned[s] != 0.0) {
                        back.push_back(s);
                    }
                }
                if (!back.empty()) {
                    for (std::size_t t = 1; t < n; ++t) {
                        double sum = h[t];
                        for (const std::size_t s : back) {
                            if (s > t) {
                                break;
                            }
                            sum += f.returned[s] * h[t - s];
                        }
                        h[t] = sum;
                    }
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                known[level].store(true, std::memory_order_release);
            }
            news.notify_all();
            check();
        }
    };
    run(threads, up);
    // The ends of each level: (h * ended)(t), and what still runs at the horizon.
    std::vector<std::vector<double>> ends(jobs);
    std::vector<double> runs(jobs, 0.0);
    next.store(0);
    run(threads, [&] {
        std::vector<Term> terms;
        PaddedRow after;  // ended[1..]: a level's first end is a spin after its entry
        for (;;) {
            const std::size_t level = next.fetch_add(1);
            if (level >= jobs) {
                return;
            }
            const PaddedRow &h = entering[level];
            if (h.empty()) {
                continue;
            }
            const sweep::LevelProfile &f = lp.by_level[level];
            after.assign(n);
            std::copy(f.ended.begin() + 1, f.ended.begin() + static_cast<std::ptrdiff_t>(n),
                      after.data());
            terms.clear();
            double running = 0;
            for (std::size_t tau = 0; tau < n; ++tau) {
                const double w = h[tau];
                if (w == 0.0) {
                    continue;
                }
                running += w * f.occupied[horizon - tau];
                terms.push_back(Term{after.data(), tau + 1, w});
            }
            std::vector<double> &out = ends[level];
            out.assign(n, 0.0);
            add_terms(out.data(), n, terms.data(), terms.size(), true);
            runs[level] = running;
            check();
        }
    });
    std::vector<double> ended(n, 0.0);
    double running = 0;
    for (const std::size_t level : order) {
        if (!ends[level].empty()) {
            for (std::size_t t = 0; t < n; ++t) {
                ended[t] += ends[level][t];
            }
            running += runs[level];
        }
    }
    // Still running after t spins: after the horizon, and the ends between.
    RunLength r;
    std::vector<double> still(n);
    still[horizon] = running;
    for (std::size_t t = horizon; t > 0; --t) {
        still[t - 1] = still[t] + ended[t];
    }
    std::size_t last = horizon;
    for (std::size_t t = 0; t < n; ++t) {
        if (!(still[t] > tail)) {
            last = t;
            r.complete = true;
            break;
        }
    }
    ended.resize(last + 1);
    r.ended = std::move(ended);
    r.running = still[last];
    return r;
}

// The figures and the length of the run of `model` by its levels, on
// `threads` threads: as run_length() but for `max_steps`, which bounds the
// multiply-adds of length_from_profiles when not 0. Nothing where the grid
// does not fit; the caller then takes the states one by one.
template <class Model, class Watch>
std::optional<std::pair<Swept, RunLength>>
length_by_levels(const Model &model, const RunSettings<NativeArith> &set,
                 const sweep::CentsEnds &ends, Control &ctl, unsigned threads, double tail,
                 std::size_t max_spins, std::uint64_t max_steps, Watch &&watch)
{
    auto swept = sweep_levels(model, set, ends, ctl, threads, watch);
    if (!swept) {
        return std::nullopt;
    }
    RunLength r;
    r.states = swept->states;
    if (swept->levels == 0) {
        r.ended = {1.0};  // the start is an end
        r.complete = true;
        return std::make_pair(*swept, r);
    }
    max_spins = std::min(max_spins, kMaxLengthSpins);
    tail = std::max(tail, kSmallestTail);
    const Tally &v = swept->value;
    const double sd = std::sqrt(std::max(0.0, v.spins_sq - v.spins * v.spins));
    // Most runs' tails have fallen far below the tail by then; else the
    // horizon doubles.
    const std::size_t room = kLengthBytes / (4 * sizeof(double) * (swept->levels + 1)) - 2;
    std::size_t horizon =
        std::min({max_spins, room, static_cast<std::size_t>(std::ceil(v.spins + 9.0 * sd)) + 32});
    for (;;) {
        ctl.states.store(0);
        ctl.done.store(0);
        auto profiles = level_profiles(model, set, ends, ctl, threads, horizon, watch);
        if (!profiles) {
            return std::nullopt;
        }
        std::size_t cut = horizon;
        if (max_steps != 0 && length_work(*profiles, cut) > max_steps) {
            std::size_t lo = 0;
            while (lo < cut) {
                const std::size_t mid = lo + (cut - lo + 1) / 2;
                if (length_work(*profiles, mid) <= max_steps) {
                    lo = mid;
                }
                else {
                    cut = mid - 1;
                }
            }
        }
        RunLength here = length_from_profiles(
            *profiles, cut, tail, threads,
            [&] {
                if (ctl.stop.load(std::memory_order_relaxed)) {
                    throw Cancelled{};
                }
            },
            [&](unsigned n, auto &&work) { run_on_threads(n, ctl, work, watch); });
        here.states = r.states;
        if (here.complete || cut < horizon || horizon >= max_spins || horizon >= room) {
            return std::make_pair(*swept, here);
        }
        // Further by the tail's own fall over its last spins, with room to
        // spare, or twice as far when it does not fall.
        std::size_t further = horizon;
        const std::size_t span = std::min<std::size_t>(horizon / 4, 200);
        const double now = here.ended[horizon], before = here.ended[horizon - span];
        if (span > 0 && now > 0.0 && before > now) {
            const double per_spin = std::log(now / before) / static_cast<double>(span);
            further = static_cast<std::size_t>(
                std::min(static_cast<double>(horizon),
                         1.25 * std::log(tail / here.running) / per_spin + 32.0));
        }
        horizon = std::min({max_spins, room, horizon + further});
    }
}

}  // namespace quillon::odds
