// The state-by-state search of exact_odds.hpp, for models whose states of
// one peak level may come back to states other than the level's entry.
//
// In the live run's "Conservative" mode a win below the peak can set the
// stake to exactly twice the distance to the peak, which may be less than
// the stake before the last loss: the run can come back to such a capped
// state within its level, and the simulator's argument (every step but a
// return to the entry moves the run on for good) no longer holds. Every such
// cycle passes through a capped state, because every other step raises
// 2*balance + stake^2/(4u), as in the simulator. So the search keeps the
// level's entry and the capped states a model names (`renewal(s)`) as the
// level's renewal points; every other state of the level is a memoised
// affine form in their unknown values, summed over the acyclic rest of the
// level, and the level is closed by solving the small linear system of its
// renewal points. With the entry as the one renewal point this is the
// renewal equation x = a + r*x of exact_odds.hpp.
//
// It also carries the second moment of the number of spins: with A the
// spins from a state, E[(1 + A)^2] = 1 + 2 E[A] + E[A^2], so the spread of
// a run's length comes out of the same sums.
//
// A model gives what solve() needs, and may add:
//   int outcome(s)    the outcome class (0..3) of an end state; without it,
//                     0 when goal(s), else 1
//   bool renewal(s)   s may be met again within its level
#pragma once

#include "odds/core/exact_odds.hpp"
#include "odds/core/flat_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::odds {

inline constexpr int kOutcomes = 4;

template <class M, class = void>
struct HasOutcome : std::false_type {};
template <class M>
struct HasOutcome<M, std::void_t<decltype(std::declval<M &>().outcome(
                         std::declval<const typename M::State &>()))>> : std::true_type {};

template <class M, class = void>
struct HasRenewal : std::false_type {};
template <class M>
struct HasRenewal<M, std::void_t<decltype(std::declval<M &>().renewal(
                         std::declval<const typename M::State &>()))>> : std::true_type {};

// The figures of a whole run from one state on.
struct RunValue {
    double outcome[kOutcomes] = {};  // chance of ending in each class
    double balance = 0;              // expected final balance
    double spins = 0;                // E[spins]
    double spins_sq = 0;             // E[spins^2]
};

struct Solution {
    RunValue value;
    std::size_t states = 0;    // distinct states evaluated
    std::size_t levels = 0;    // peak levels
    std::size_t renewals = 0;  // renewal points, level entries included
};

namespace renewal {

// One unknown of the level in an affine form: `hit` multiplies the unknown's
// value (and its second moment of spins), `g` its expected spins in the
// second moment.
struct Coef {
    std::uint32_t r;
    double hit;
    double g;
};

// value = known part + sum over coefficients of the unknowns.
struct Affine {
    RunValue known;
    std::vector<Coef> coef;  // sorted by r

    // w * (the value one spin further on); finish() adds the spin itself.
    void add_known(double w, const RunValue &v)
    {
        for (int i = 0; i < kOutcomes; ++i) {
            known.outcome[i] += w * v.outcome[i];
        }
        known.balance += w * v.balance;
        known.spins += w * v.spins;
        known.spins_sq += w * (2.0 * v.spins + v.spins_sq);
    }
    // w * the unknown r itself: its spins count twice in the second moment,
    // as merge() takes them from a coefficient of 1.
    void add_unknown(double w, std::uint32_t r)
    {
        auto at = std::lower_bound(coef.begin(), coef.end(), r,
                                   [](const Coef &c, std::uint32_t key) { return c.r < key; });
        if (at != coef.end() && at->r == r) {
            at->hit += w;
            at->g += 2.0 * w;
        }
        else {
            coef.insert(at, Coef{r, w, 2.0 * w});
        }
    }
    void add(double w, const Affine &a)
    {
        add_known(w, a.known);
        merge(w, a.coef);
    }
    void finish()
    {
        known.spins += 1.0;
        known.spins_sq += 1.0;
    }

  private:
    // m2(c) = known + sum g m(r) + sum hit m2(r) and m(c) = known + sum hit m(r):
    // w (2 m(c) + m2(c)) takes g + 2 hit as the new g.
    void merge(double w, const std::vector<Coef> &other)
    {
        // One buffer per thread takes the merge, and the old coefficients'
        // buffer takes its place for the next one.
        thread_local std::vector<Coef> out;
        out.clear();
        out.reserve(coef.size() + other.size());
        std::size_t i = 0, j = 0;
        while (i < coef.size() || j < other.size()) {
            if (j == other.size() || (i < coef.size() && coef[i].r < other[j].r)) {
                out.push_back(coef[i++]);
                continue;
            }
            const Coef &o = other[j++];
            Coef c{o.r, w * o.hit, w * (o.g + 2.0 * o.hit)};
            if (i < coef.size() && coef[i].r == o.r) {
                c.hit += coef[i].hit;
                c.g += coef[i].g;
                ++i;
            }
            out.push_back(c);
        }
        coef.swap(out);
    }

  public:
    // Drops the spare room a merge buffer may have brought along.
    void settle() { coef.shrink_to_fit(); }
};

// Solves (I - H) x = b for the level's renewal points, row r being
// x(r) = rows[r].known + sum rows[r].coef x. Gaussian elimination with
// partial pivoting; the systems have at most a few hundred unknowns.
inline std::vector<RunValue> solve_level(const std::vector<Affine> &rows)
{
    const std::size_t k = rows.size();
    std::vector<double> a(k * k, 0.0), g(k * k, 0.0);
    constexpr std::size_t kRhs = kOutcomes + 2;  // outcomes, balance, spins
    std::vector<double> b(k * kRhs, 0.0);
    for (std::size_t r = 0; r < k; ++r) {
        a[r * k + r] = 1.0;
        for (const Coef &c : rows[r].coef) {
            a[r * k + c.r] -= c.hit;
            g[r * k + c.r] = c.g;
        }
        const RunValue &v = rows[r].known;
        for (int i = 0; i < kOutcomes; ++i) {
            b[r * kRhs + i] = v.outcome[i];
        }
        b[r * kRhs + kOutcomes] = v.balance;
        b[r * kRhs + kOutcomes + 1] = v.spins;
    }
    // LU in place, rows permuted by `perm`.
    std::vector<std::size_t> perm(k);
    for (std::size_t i = 0; i < k; ++i) {
        perm[i] = i;
    }
    for (std::size_t col = 0; col < k; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < k; ++r) {
            if (std::fabs(a[r * k + col]) > std::fabs(a[pivot * k + col])) {
                pivot = r;
            }
        }
        // The diagonal starts at 1 and the chances out of a row sum to at
        // most 1: a pivot this small means a set of states never left.
        if (!(std::fabs(a[pivot * k + col]) > 1e-13)) {
            throw OddsError("a run from these states never ends: a level with " +
                            std::to_string(k) + " renewal points cannot be left");
        }
        if (pivot != col) {
            for (std::size_t c = 0; c < k; ++c) {
                std::swap(a[pivot * k + c], a[col * k + c]);
            }
            std::swap(perm[pivot], perm[col]);
        }
        for (std::size_t r = col + 1; r < k; ++r) {
            const double f = a[r * k + col] / a[col * k + col];
            a[r * k + col] = f;
            if (f != 0.0) {
                for (std::size_t c = col + 1; c < k; ++c) {
                    a[r * k + c] -= f * a[col * k + c];
                }
            }
        }
    }
    auto lu_solve = [&](std::vector<double> &x, std::size_t stride, std::size_t cols) {
        std::vector<double> y(x.size());
        for (std::size_t r = 0; r < k; ++r) {
            for (std::size_t j = 0; j < cols; ++j) {
                y[r * stride + j] = x[perm[r] * stride + j];
            }
        }
        for (std::size_t r = 0; r < k; ++r) {
            for (std::size_t c = 0; c < r; ++c) {
                const double f = a[r * k + c];
                if (f != 0.0) {
                    for (std::size_t j = 0; j < cols; ++j) {
                        y[r * stride + j] -= f * y[c * stride + j];
                    }
                }
            }
        }
        for (std::size_t r = k; r-- > 0;) {
            for (std::size_t c = r + 1; c < k; ++c) {
                const double f = a[r * k + c];
                if (f != 0.0) {
                    for (std::size_t j = 0; j < cols; ++j) {
                        y[r * stride + j] -= f * y[c * stride + j];
                    }
                }
            }
            for (std::size_t j = 0; j < cols; ++j) {
                y[r * stride + j] /= a[r * k + r];
            }
        }
        x.swap(y);
    };
    lu_solve(b, kRhs, kRhs);
    // The second moments: (I - H) m2 = known + G m.
    std::vector<double> m2(k, 0.0);
    for (std::size_t r = 0; r < k; ++r) {
        double v = rows[r].known.spins_sq;
        for (const Coef &c : rows[r].coef) {
            v += c.g * b[c.r * kRhs + kOutcomes + 1];
        }
        m2[r] = v;
    }
    lu_solve(m2, 1, 1);
    std::vector<RunValue> x(k);
    for (std::size_t r = 0; r < k; ++r) {
        for (int i = 0; i < kOutcomes; ++i) {
            x[r].outcome[i] = b[r * kRhs + i];
        }
        x[r].balance = b[r * kRhs + kOutcomes];
        x[r].spins = b[r * kRhs + kOutcomes + 1];
        x[r].spins_sq = m2[r];
    }
    return x;
}

}  // namespace renewal

// The figures of the model's run from its start. `check(states, held)` as
// for solve().
template <class Model, class Check>
Solution solve_with_renewals(Model &m, Check &&check)
{
    using State = typename Model::State;
    using Key = typename Model::Key;
    using Hash = typename Model::KeyHash;
    using renewal::Affine;

    const double p = m.win_chance();
    const double q = 1.0 - p;
    auto ending = [&](const State &s) {
        RunValue v;
        if constexpr (HasOutcome<Model>::value) {
            v.outcome[m.outcome(s)] = 1.0;
        }
        else {
            v.outcome[m.goal(s) ? 0 : 1] = 1.0;
        }
        v.balance = m.balance(s);
        return v;
    };
    auto is_renewal = [&](const State &s) {
        if constexpr (HasRenewal<Model>::value) {
            return m.renewal(s);
        }
        else {
            (void)s;
            return false;
        }
    };
    auto revisited = [&](const State &s) {
        return OddsError("state seen again on the current path: " + m.describe(s));
    };

    Solution sol;
    const State start = m.start();
    if (!m.can_start(start) || !m.live(start)) {
        sol.value = ending(start);
        sol.states = 1;
        return sol;
    }

    struct EntryMemo {
        bool open = false;
        RunValue v;
    };
    struct Memo {
        bool open = false;
        std::uint32_t at = 0;  // its form in Level::forms
    };
    struct Level {
        State entry;
        Key key;
        FlatMap<Key, Memo, Hash> memo;         // plain states of the level
        std::vector<Affine> forms;             // their affine forms
        FlatMap<Key, std::uint32_t, Hash> at;  // renewal points but the entry
        std::vector<Affine> rows;              // by renewal point, the entry first
        // Renewal points met but not yet expanded, by index, and how many
        // of them have been: each is expanded only once no plain state of
        // the level is open, so that its row can use every plain state it
        // meets as finished (a plain state that leads to a renewal point
        // may also be reached from it).
        std::vector<std::pair<State, Key>> pending;
        std::size_t expanded = 0;
    };
    enum class Kind { Entry, Renewal, Plain };
    struct Frame {
        State s;
        Key key;
        Kind kind;
        std::uint32_t r = 0;  // the renewal point of a Renewal frame
        int next = 0;         // 0: win to evaluate, 1: loss, 2: both done
        Affine acc;
    };

    FlatMap<Key, EntryMemo, Hash> entries;
    std::vector<Level> levels;
    std::vector<Frame> frames;
    std::size_t steps = 0, held = 0;

    auto open_level = [&](const State &s, const Key &k) {
        entries.insert_or_assign(k, EntryMemo{true, {}});
        levels.push_back(Level{s, k, {}, {}, {}, {Affine{}}, {}, 0});
        frames.push_back(Frame{s, k, Kind::Entry, 0, 0, {}});
    };
    open_level(start, m.key(start));

    for (;;) {
        if ((++steps & 0xFFF) == 0) {
            check(sol.states, held + entries.size());
        }
        Frame &f = frames.back();
        if (f.next < 2) {
            const double w = f.next == 0 ? p : q;
            const State c = m.next(f.s, f.next == 0);
            ++f.next;
            if (!m.live(c)) {
                f.acc.add_known(w, ending(c));
                continue;
            }
            Level &level = levels.back();
            const Key k = m.key(c);
            if (k == level.key) {
                f.acc.add_unknown(w, 0);
                continue;
            }
            if (!m.same_level(c, level.entry)) {
                const EntryMemo *found = entries.find(k);
                if (found == nullptr) {
                    open_level(c, k);  // invalidates f and level
                }
                else if (found->open) {
                    throw revisited(c);
                }
                else {
                    f.acc.add_known(w, found->v);
                }
                continue;
            }
            if (is_renewal(c)) {
                if (const std::uint32_t *r = level.at.find(k)) {
                    f.acc.add_unknown(w, *r);  // open or done: an unknown either way
                    continue;
                }
                const auto r = static_cast<std::uint32_t>(level.rows.size());
                level.at.try_emplace(k, r);
                level.rows.emplace_back();
                level.pending.emplace_back(c, k);
                ++held;
                f.acc.add_unknown(w, r);
                continue;
            }
            auto [slot, fresh] = level.memo.try_emplace(k, Memo{true, 0});
            if (fresh) {
                ++held;
                frames.push_back(Frame{c, k, Kind::Plain, 0, 0, {}});  // invalidates f
            }
            else if (slot->open) {
                throw revisited(c);
            }
            else {
                f.acc.add(w, level.forms[slot->at]);
            }
            continue;
        }

        Affine a = std::move(f.acc);
        a.finish();
        a.settle();
        const Kind kind = f.kind;
        const Key k = f.key;
        const std::uint32_t r = f.r;
        frames.pop_back();
        ++sol.states;
        Level &level = levels.back();
        if (kind != Kind::Plain) {
            // A root of the level: the entry or a renewal point.
            level.rows[r] = std::move(a);
            if (level.expanded < level.pending.size()) {
                const auto [c, ck] = level.pending[level.expanded];
                const auto next = static_cast<std::uint32_t>(++level.expanded);
                frames.push_back(Frame{c, ck, Kind::Renewal, next, 0, {}});
                continue;
            }
            const std::vector<RunValue> x = renewal::solve_level(level.rows);
            sol.renewals += x.size();
            held -= level.memo.size() + level.rows.size() - 1;
            entries.insert_or_assign(level.key, EntryMemo{false, x[0]});
            levels.pop_back();
            ++sol.levels;
            if (frames.empty()) {
                sol.value = x[0];
                return sol;
            }
            Frame &parent = frames.back();
            parent.acc.add_known(parent.next == 1 ? p : q, x[0]);
            continue;
        }
        Frame &parent = frames.back();
        const double w = parent.next == 1 ? p : q;
        parent.acc.add(w, a);
        const auto at = static_cast<std::uint32_t>(level.forms.size());
        level.forms.push_back(std::move(a));
        level.memo.insert_or_assign(k, Memo{false, at});
    }
}

template <class Model>
Solution solve_with_renewals(Model &m)
{
    return solve_with_renewals(m, [](std::size_t, std::size_t) {});
}

}  // namespace quillon::odds
