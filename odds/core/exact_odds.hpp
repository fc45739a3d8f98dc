// The exact odds of a simulated run on a fair wheel: the chance of reaching
// the goal, the chance of stopping at the loss limit, the expected number of
// spins and the expected final balance.
//
// A run's state is (balance, peak, stake). Every loss raises
// 2*balance + stake^2/(4u) by 4u, every win below the peak raises it by u,
// and the peak never falls, so the one way back to an earlier state is a win
// landing exactly on the peak, which puts the run back where that peak was
// first reached. The states with one peak ("a level") therefore form a
// finite acyclic graph around the level's entry state: each quantity is a
// memoised sum over that graph in which a return to the entry counts as 0,
// closed by the renewal equation x = a + r*x, i.e. x = a / (1 - r), where
// 1 - r is the chance of leaving the level (ending, or a new peak).
//
// The step from one state to the next is the simulator's own progression
// code on native amounts, so the figures are those of Quillon_Simulator
// with a fair draw. The search runs on an explicit stack (a level can be
// thousands of spins deep); anything that contradicts the argument above
// (a state other than the entry seen again on the current path, a level
// that can never be left) is reported as an OddsError rather than looping.
#pragma once

#include "odds/core/flat_map.hpp"
#include "odds/core/tally.hpp"
#include "rules/amount.hpp"
#include "rules/progression.hpp"
#include "rules/simulation.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::odds {

// A win is 24 pockets of the wheel: 1..12 and 25..36.
inline constexpr double kSingleZeroWin = 24.0 / 37.0;
inline constexpr double kDoubleZeroWin = 24.0 / 38.0;

struct OddsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string amount_text(const Amount &a);

template <class M, class = void>
struct HasBaseUnit : std::false_type {};
template <class M>
struct HasBaseUnit<M, std::void_t<decltype(std::declval<const M &>().base_unit())>>
    : std::true_type {};

// A search met a state again on its own path. The one way that happens to
// a run is a unit whose stake steps, once rounded to cents, do not rise by
// twice what they fall: a loss and a win then bring the stake back where it
// was, and a run can come back to where it has been (0.003: both steps are
// a cent). The player is told so; any other model gets the state.
template <class Model>
OddsError revisit_error(Model &m, const typename Model::State &s)
{
    if constexpr (HasBaseUnit<Model>::value) {
        NativeArith a;
        const Amount &u = m.base_unit();
        const Amount up = a.round(a.mul(4, u));
        const Amount down = a.round(a.mul(2, u));
        if (!a.eq(up, a.add(down, down))) {
            return OddsError("base unit " + amount_text(u) +
                             " has no exact odds: rounded to cents, a loss raises the stake by " +
                             amount_text(up) + " and a win lowers it by " + amount_text(down) +
                             " rather than by half of that, so a run can come back to where it "
                             "was (" +
                             m.describe(s) +
                             ") and go round again; use the estimate (Quillon_Percentage) for "
                             "this base unit");
        }
    }
    return OddsError("state seen again on the current path: " + m.describe(s));
}

// A model gives the search its states and steps:
//   State, Key (== comparable), KeyHash
//   State start(); bool can_start(s); bool live(s) (the loop test);
//   State next(s, bool win); bool goal(s); double balance(s);
//   bool same_level(a, b); Key key(s); std::string describe(s);
//   double win_chance().
// `check(states, held)` is called now and then with the states evaluated and
// the states the tables hold, and may throw to abandon the search.
template <class Model, class Check>
Figures solve(Model &m, Check &&check)
{
    using State = typename Model::State;
    using Key = typename Model::Key;
    using Hash = typename Model::KeyHash;

    const double p = m.win_chance();
    const double q = 1.0 - p;
    auto ending = [&](const State &s) { return Tally::ending(m.goal(s), m.balance(s)); };
    auto revisited = [&](const State &s) { return revisit_error(m, s); };

    const State start = m.start();
    if (!m.can_start(start) || !m.live(start)) {
        return ending(start).figures(1, 0);
    }

    struct Memo {
        bool open = false;  // on the current path
        Tally t;
    };
    struct Level {
        State entry;
        Key key;
        FlatMap<Key, Memo, Hash> memo;  // this level's states but the entry
    };
    struct Frame {
        State s;
        Key key;
        int next = 0;  // 0: win to evaluate, 1: loss, 2: both done
        Tally acc;
        bool entry = false;
    };
    constexpr Tally kOneSpin = Tally::one_spin();

    FlatMap<Key, Memo, Hash> entries;  // every level entry met so far
    std::vector<Level> levels;         // the levels of the current path
    std::vector<Frame> frames;
    std::size_t states = 0, level_count = 0, steps = 0;
    std::size_t held = 0;  // memo states of the open levels

    auto open_level = [&](const State &s, const Key &k) {
        entries.insert_or_assign(k, Memo{true, {}});
        levels.push_back(Level{s, k, {}});
        frames.push_back(Frame{s, k, 0, kOneSpin, true});
    };
    open_level(start, m.key(start));

    for (;;) {
        if ((++steps & 0xFFF) == 0) {
            check(states, held + entries.size());
        }
        Frame &f = frames.back();
        if (f.next < 2) {
            const double w = f.next == 0 ? p : q;
            const State c = m.next(f.s, f.next == 0);
            ++f.next;
            if (!m.live(c)) {
                f.acc.add(w, ending(c));
                continue;
            }
            Level &level = levels.back();
            const Key k = m.key(c);
            if (k == level.key) {
                continue;  // back at the entry: counts 0 and does not leave
            }
            if (!m.same_level(c, level.entry)) {
                const Memo *found = entries.find(k);
                if (found == nullptr) {
                    open_level(c, k);  // invalidates f and level
                }
                else if (found->open) {
                    throw revisited(c);
                }
                else {
                    f.acc.add(w, found->t);
                }
                continue;
            }
            auto [slot, fresh] = level.memo.try_emplace(k, Memo{true, {}});
            if (fresh) {
                ++held;
                frames.push_back(Frame{c, k, 0, kOneSpin, false});  // invalidates f
            }
            else if (slot->open) {
                throw revisited(c);
            }
            else {
                f.acc.add(w, slot->t);
            }
            continue;
        }

        Tally t = f.acc;
        const bool entry = f.entry;
        const Key k = f.key;
        const State s = f.s;
        frames.pop_back();
        if (entry) {
            if (!(t.leave > 0.0)) {
                throw OddsError("a run from this state never ends: " + m.describe(s));
            }
            t = t.combine(t.leave);
            entries.insert_or_assign(k, Memo{false, t});
            held -= levels.back().memo.size();
            levels.pop_back();
            ++level_count;
        }
        else {
            levels.back().memo.insert_or_assign(k, Memo{false, t});
        }
        ++states;
        if (frames.empty()) {
            return t.figures(states, level_count);
        }
        Frame &parent = frames.back();
        parent.acc.add(parent.next == 1 ? p : q, t);
    }
}

// The exact bits of a state's three amounts.
struct StakeKey {
    std::uint64_t word[3];
    unsigned kinds;  // bit i set: amount i is an integer

    friend bool operator==(const StakeKey &a, const StakeKey &b)
    {
        return a.kinds == b.kinds && a.word[0] == b.word[0] && a.word[1] == b.word[1] &&
               a.word[2] == b.word[2];
    }
};

struct StakeKeyHash {
    static std::uint64_t mix(std::uint64_t x)
    {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    std::size_t operator()(const StakeKey &k) const
    {
        std::uint64_t h = mix(k.kinds);
        for (std::uint64_t w : k.word) {
            h = mix(h ^ w);
        }
        return static_cast<std::size_t>(h);
    }
};

inline std::uint64_t amount_bits(const Amount &a)
{
    if (a.is_int()) {
        return static_cast<std::uint64_t>(a.as_int());
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &a.value, sizeof bits);
    return bits;
}

// As the runtime's repr would show it: 100, 97.0, 0.1.
inline std::string amount_text(const Amount &a)
{
    char buf[64];
    if (a.is_int()) {
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, a.as_int()).ptr);
    }
    std::string s(buf, std::to_chars(buf, buf + sizeof buf, a.value).ptr);
    if (s.find_first_of(".en") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// The simulated run: the progression of rules/ on native amounts.
class RunModel {
  public:
    using State = Stake<NativeArith>;
    using Key = StakeKey;
    using KeyHash = StakeKeyHash;

    RunModel(const RunSettings<NativeArith> &set, double win_chance)
        : set_(set), win_chance_(win_chance)
    {}

    State start() { return start_run(a_, set_); }
    bool can_start(const State &s) { return quillon::can_start(a_, s, set_); }
    bool live(const State &s)
    {
        return within_limits(a_, s, set_.initial_balance, set_.goal, set_.max_loss);
    }
    State next(State s, bool win)
    {
        pay_stake(a_, s);
        settle(a_, s, set_, win);
        return s;
    }
    // Both successors at once, the stake paid once as the simulator pays it
    // before the spin: {after a loss, after a win}.
    std::pair<State, State> next_both(State s)
    {
        pay_stake(a_, s);
        State won = s;
        settle(a_, won, set_, true);
        settle(a_, s, set_, false);
        return {s, won};
    }
    bool goal(const State &s) { return run_succeeded(a_, s, set_); }
    int outcome(const State &s) { return goal(s) ? kGoalClass : kStopClass; }
    static double balance(const State &s) { return s.balance.as_double(); }
    static bool same_level(const State &x, const State &y)
    {
        return x.last_balance.is_int() == y.last_balance.is_int() &&
               amount_bits(x.last_balance) == amount_bits(y.last_balance);
    }
    static Key key(const State &s)
    {
        return Key{{amount_bits(s.balance), amount_bits(s.last_balance), amount_bits(s.bet_amount)},
                   (s.balance.is_int() ? 1u : 0u) | (s.last_balance.is_int() ? 2u : 0u) |
                       (s.bet_amount.is_int() ? 4u : 0u)};
    }
    static std::string describe(const State &s)
    {
        return "balance " + amount_text(s.balance) + ", peak " + amount_text(s.last_balance) +
               ", stake " + amount_text(s.bet_amount);
    }
    double win_chance() const { return win_chance_; }
    const Amount &base_unit() const { return set_.base_unit; }

  private:
    NativeArith a_;
    RunSettings<NativeArith> set_;
    double win_chance_;
};

// The search over the whole graph, state by state: the reference the faster
// level sweep (level_sweep.hpp) is tested against, and its fallback for the
// settings whose states it cannot place on its grid.
template <class Check>
Figures reference_odds(const RunSettings<NativeArith> &set, double win_chance, Check &&check)
{
    RunModel model(set, win_chance);
    return solve(model, std::forward<Check>(check));
}

inline Figures reference_odds(const RunSettings<NativeArith> &set, double win_chance)
{
    return reference_odds(set, win_chance, [](std::size_t, std::size_t) {});
}

}  // namespace quillon::odds
