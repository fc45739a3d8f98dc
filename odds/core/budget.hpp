// What holds an exact-odds computation within bounds and lets its caller
// stop it: the budget of states, the cap on the states held at once, and the
// control that the computing threads share with the caller who watches them.
#pragma once

#include "odds/core/exact_odds.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::odds {

// States a computation may evaluate unless told otherwise: about ten
// seconds of a whole-cents level sweep on 15 cores, whose memory does not
// grow with them (the settings it refuses take an estimate about as long).
// The other sweeps' states count as many of these as their time.
inline constexpr std::uint64_t kDefaultMaxStates = 40'000'000'000;
// A map cell's budget unless told otherwise: hundreds of cells share the
// cores, so each gets a fifth of a computation's.
inline constexpr std::uint64_t kDefaultCellMaxStates = 8'000'000'000;
// Steps of a run's length carried spin by spin unless told otherwise: a
// few seconds of that work.
inline constexpr std::uint64_t kDefaultMaxSteps = 2'000'000'000;
// States the reference search may hold at once: its tables take up to about
// 320 bytes a state while one grows, so under 1 GB in all.
inline constexpr std::size_t kMaxHeldStates = 2'500'000;

// Thrown in a computing thread once Control::stop is set.
struct Cancelled {};

// What a refusal advises unless the caller names the settings' own command.
inline constexpr const char *kUseTheEstimate =
    "use the estimate (Quillon_Percentage) for these settings";

inline OddsError over_budget(std::uint64_t states, std::uint64_t budget,
                             const std::string &advice = kUseTheEstimate)
{
    return OddsError("the exact odds need more than " + std::to_string(budget) +
                     " states (stopped at " + std::to_string(states) + "); " + advice);
}

// A budget that the cells of the settings, counted before any work, pass
// (`what`, when given, says which count).
inline OddsError counted_over_budget(std::uint64_t budget, const std::string &advice,
                                     const std::string &what = "")
{
    return OddsError("the exact odds need more than " + std::to_string(budget) +
                     " states (their cells alone, counted before any work, pass it" + what + "); " +
                     advice);
}

// Amounts from this magnitude on are refused before any work: their states
// are beyond any budget. Below it, every balance and stake of a run whose
// states can be counted stays far inside the grid's exact cents (grid.hpp).
inline constexpr double kAmountLimit = 1099511627776.0;  // 2^40

// Shared by the computing threads and the caller who watches them; each
// counter on a cache line of its own, as every thread writes to them.
struct Control {
    alignas(64) std::atomic<bool> stop{false};         // set by the caller: give up now
    alignas(64) std::atomic<std::uint64_t> states{0};  // evaluated so far
    alignas(64) std::atomic<std::uint64_t> done{0};    // levels finished
    std::atomic<std::uint64_t> total{0};               // levels to do, once known
    std::uint64_t max_states = kDefaultMaxStates;
    std::size_t max_held = kMaxHeldStates;
    std::string advice = kUseTheEstimate;  // the end of every refusal
    // The stop of a computation this one is a part of (a cell of a grid), or null.
    const std::atomic<bool> *also_stop = nullptr;

    bool stopped() const
    {
        return stop.load(std::memory_order_relaxed) ||
               (also_stop != nullptr && also_stop->load(std::memory_order_relaxed));
    }

    double fraction() const
    {
        const auto t = total.load(std::memory_order_relaxed);
        const auto d = done.load(std::memory_order_relaxed);
        return t == 0 ? 0.0 : std::min(1.0, static_cast<double>(d) / static_cast<double>(t));
    }

    // A thread's states, published every few thousand (about a tenth of a
    // millisecond of work), when it also answers a stop or a passed budget.
    void add_states(std::uint64_t &pending, std::uint64_t n)
    {
        pending += n;
        if (pending >= 8192) {
            publish(pending);
        }
    }
    void publish(std::uint64_t &pending)
    {
        const auto all = states.fetch_add(pending, std::memory_order_relaxed) + pending;
        pending = 0;
        if (stopped()) {
            throw Cancelled{};
        }
        if (all > max_states) {
            throw over_budget(all, max_states, advice);
        }
    }
};

// What a state-by-state search calls now and then with the states it has
// evaluated and the states its tables hold: the caller's stop, the budget
// and the memory cap.
// `advice` ends a refusal: the control's own unless given (a grid's cell
// names its own settings in it).
inline auto budget_check(Control &ctl, const std::string *advice = nullptr)
{
    return [&ctl, advice](std::size_t states, std::size_t held) {
        ctl.states.store(states, std::memory_order_relaxed);
        if (ctl.stop.load(std::memory_order_relaxed)) {
            throw Cancelled{};
        }
        if (states > ctl.max_states) {
            throw over_budget(states, ctl.max_states, advice != nullptr ? *advice : ctl.advice);
        }
        if (held > ctl.max_held) {
            throw OddsError("the exact odds of these settings hold more than " +
                            std::to_string(ctl.max_held) + " states at once (" +
                            std::to_string(states) + " states evaluated, " + std::to_string(held) +
                            " held); " + (advice != nullptr ? *advice : ctl.advice));
        }
    };
}

}  // namespace quillon::odds
