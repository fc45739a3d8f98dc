// How many spins a run lasts, spin by spin: the chance that a run ends after
// exactly t spins, for t = 0, 1, 2, ... until all but a small tail of the
// runs have ended.
//
// The live states are found once through the model's own steps (start,
// can_start, live, next, key; the models of exact_odds.hpp and
// live_odds.hpp), so the figures are those of the run's arithmetic; then the
// chance of every state is carried forward one spin at a time. The work is
// the states times the spins, and the caller bounds both.
#pragma once

#include "odds/core/exact_odds.hpp"
#include "odds/core/flat_map.hpp"
#include "odds/core/renewal_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quillon::odds {

struct RunLength {
    std::vector<double> ended;  // ended[t]: chance of ending after exactly t spins
    double running = 0;         // chance of still running after ended.size() - 1 spins
    std::size_t states = 0;     // live states of the run
    bool complete = false;      // the tail fell to `tail` within `max_spins`
};

// Spins the figures go to at most, whatever `max_spins` says: with the
// caller's copy of them, a few hundred MB.
inline constexpr std::size_t kMaxLengthSpins = 4'000'000;

// A chance still running below this has lost its digits (the smallest
// normal double): masses of single states round to subnormals and stop
// falling, so no tail below it is ever reached and the figures end there.
inline constexpr double kSmallestTail = std::numeric_limits<double>::min();

// Stops once at most `tail` of the chance is still running (or less than
// kSmallestTail), after `max_spins` spins (kMaxLengthSpins at most), or
// before the (spin, state) pairs carried forward pass `max_steps`; what it
// has by then is exact. More than `max_states` live states, or a graph of
// more than `max_bytes`, throw OddsError.
// `check(fraction)` is called now and then and may throw to give up.
template <class Model, class Check>
RunLength run_length(Model &m, double tail, std::size_t max_spins, std::size_t max_states,
                     std::uint64_t max_steps, Check &&check, std::size_t max_bytes = kSearchBytes)
{
    using State = typename Model::State;
    using Key = typename Model::Key;
    using Hash = typename Model::KeyHash;
    constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

    const double p = m.win_chance();
    const double q = 1.0 - p;
    RunLength r;
    const State start = m.start();
    if (!m.can_start(start) || !m.live(start)) {
        r.ended = {1.0};
        r.complete = true;
        return r;
    }
    max_spins = std::min(max_spins, kMaxLengthSpins);
    tail = std::max(tail, kSmallestTail);
    // The graph: for state i, the state after a win and after a loss.
    std::vector<State> states{start};
    std::vector<std::uint32_t> won, lost;
    FlatMap<Key, std::uint32_t, Hash> index;
    index.try_emplace(m.key(start), 0);
    // With the room a growth takes for a moment, and the two rows of
    // chances the spins then need.
    auto bytes = [&] {
        return index.peak_bytes() + 3 * states.capacity() * sizeof(State) / 2 +
               3 * (won.capacity() + lost.capacity()) * sizeof(std::uint32_t) / 2 +
               2 * states.size() * sizeof(double);
    };
    auto place = [&](const State &c) {
        if (!m.live(c)) {
            return kEnd;
        }
        auto [slot, fresh] = index.try_emplace(m.key(c), static_cast<std::uint32_t>(states.size()));
        if (fresh) {
            if (states.size() >= max_states || bytes() > max_bytes) {
                throw OddsError("the length of these runs needs more than " +
                                std::to_string(states.size()) + " states");
            }
            states.push_back(c);
        }
        return *slot;
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        if ((i & 0xFFFF) == 0xFFFF) {
            check(0.0);
        }
        const State s = states[i];  // a copy: place() may grow `states`
        const std::uint32_t w = place(m.next(s, true));
        const std::uint32_t l = place(m.next(s, false));
        won.push_back(w);
        lost.push_back(l);
    }
    r.states = states.size();
    states = {};

    std::vector<double> now(r.states, 0.0), later(r.states, 0.0);
    now[0] = 1.0;
    r.ended = {0.0};
    r.running = 1.0;
    const double span = std::log(tail);
    std::uint64_t steps = 0;
    while (r.running > tail) {
        steps += r.states;
        if (r.ended.size() > max_spins || steps > max_steps) {
            return r;
        }
        double ended = 0;
        for (std::size_t i = 0; i < r.states; ++i) {
            const double mass = now[i];
            if (mass == 0.0) {
                continue;
            }
            now[i] = 0.0;
            (won[i] == kEnd ? ended : later[won[i]]) += mass * p;
            (lost[i] == kEnd ? ended : later[lost[i]]) += mass * q;
        }
        now.swap(later);
        r.ended.push_back(ended);
        // Summed afresh rather than carried down by subtraction, which
        // would lose the small tail to rounding.
        double running = 0;
        for (double mass : now) {
            running += mass;
        }
        r.running = running;
        if ((r.ended.size() & 0x3F) == 0) {
            check(running > 0 ? std::min(1.0, std::log(running) / span) : 1.0);
        }
    }
    r.complete = true;
    return r;
}

}  // namespace quillon::odds
