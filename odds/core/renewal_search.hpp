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

#include "odds/core/budget.hpp"
#include "odds/core/exact_odds.hpp"
#include "odds/core/flat_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Bytes a search may hold unless told otherwise: with the interpreter, the
// result and the slack of the allocator, a process stays under 1 GB, and a
// search that fills them is refused within about 0.4 s (the touching of its
// new pages is a third of that time; 400 MB took up to 0.55 s).
inline constexpr std::size_t kSearchBytes = std::size_t{300} << 20;

namespace renewal {

// One unknown of the level in an affine form: `hit` multiplies the unknown's
// value (and its second moment of spins), `g` its expected spins in the
// second moment.
struct Coef {
    std::uint32_t r;
    double hit;
    double g;
};

// A finished affine form: value = known + sum over coef of the unknowns.
// The coefficients, sorted by r, live in a CoefStack.
struct Form {
    RunValue known;
    const Coef *coef = nullptr;
    std::uint32_t count = 0;
};

// w * (the value one spin further on); the spin itself is added when the
// form is finished.
inline void add_known(RunValue &to, double w, const RunValue &v)
{
    for (int i = 0; i < kOutcomes; ++i) {
        to.outcome[i] += w * v.outcome[i];
    }
    to.balance += w * v.balance;
    to.spins += w * v.spins;
    to.spins_sq += w * (2.0 * v.spins + v.spins_sq);
}

// The coefficients of the finished forms: one run per form in blocks that
// never move (so a form keeps a plain pointer), allocated a block at a
// time and cut back to a mark when a level closes.
class CoefStack {
  public:
    struct Mark {
        std::size_t blocks = 0, used = 0;
    };
    Mark mark() const { return {blocks_.size(), blocks_.empty() ? 0 : blocks_.back().used}; }
    const Coef *push(const Coef *first, std::size_t n)
    {
        if (n == 0) {
            return nullptr;
        }
        if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
            const std::size_t size = std::max(n, kBlock);
            blocks_.push_back(Block{std::unique_ptr<Coef[]>(new Coef[size]), size, 0});
            bytes_ += size * sizeof(Coef);
        }
        Block &b = blocks_.back();
        Coef *at = b.data.get() + b.used;
        std::copy(first, first + n, at);
        b.used += n;
        return at;
    }
    void cut(const Mark &m)
    {
        while (blocks_.size() > m.blocks) {
            bytes_ -= blocks_.back().size * sizeof(Coef);
            blocks_.pop_back();
        }
        if (!blocks_.empty()) {
            blocks_.back().used = m.used;
        }
    }
    std::size_t bytes() const { return bytes_ + blocks_.capacity() * sizeof(Block); }

  private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    struct Block {
        std::unique_ptr<Coef[]> data;
        std::size_t size, used;
    };
    std::vector<Block> blocks_;
    std::size_t bytes_ = 0;
};

// The finished forms of the open levels, by index, in blocks of 4096 that
// never move: no copy of them all as the stack grows, and cut back when a
// level closes.
class FormStack {
  public:
    std::size_t size() const { return size_; }
    Form &operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
    std::size_t push(const Form &f)
    {
        if ((size_ >> kShift) == blocks_.size()) {
            blocks_.emplace_back(new Form[kMask + 1]);
        }
        blocks_[size_ >> kShift][size_ & kMask] = f;
        return size_++;
    }
    void cut(std::size_t n)
    {
        size_ = n;
        blocks_.resize((n + kMask) >> kShift);
    }
    std::size_t bytes() const
    {
        return blocks_.size() * (kMask + 1) * sizeof(Form) + blocks_.capacity() * sizeof(void *);
    }

  private:
    static constexpr std::size_t kShift = 12, kMask = (std::size_t{1} << kShift) - 1;
    std::vector<std::unique_ptr<Form[]>> blocks_;
    std::size_t size_ = 0;
};

// The coefficients of the forms still being summed, one run per frame of
// the search's stack, the top frame's last, so that only it grows: a merge
// writes it in place from the back, and nothing is filled in twice.
class Accumulators {
  public:
    std::size_t top() const { return size_; }
    // w * the unknown r itself: its spins count twice in the second moment,
    // as merge() takes them from a coefficient of 1.
    void add_unknown(std::size_t begin, double w, std::uint32_t r)
    {
        Coef *const first = data_.get() + begin;
        Coef *const last = data_.get() + size_;
        Coef *at = std::lower_bound(first, last, r,
                                    [](const Coef &c, std::uint32_t key) { return c.r < key; });
        if (at != last && at->r == r) {
            at->hit += w;
            at->g += 2.0 * w;
            return;
        }
        const auto i = static_cast<std::size_t>(at - data_.get());
        reserve(size_ + 1);
        at = data_.get() + i;
        std::copy_backward(at, data_.get() + size_, data_.get() + size_ + 1);
        *at = Coef{r, w, 2.0 * w};
        ++size_;
    }
    // m2(c) = known + sum g m(r) + sum hit m2(r) and m(c) = known + sum hit m(r):
    // w (2 m(c) + m2(c)) takes g + 2 hit as the new g.
    void merge(std::size_t begin, double w, const Coef *other, std::size_t n)
    {
        if (n == 0) {
            return;
        }
        const std::size_t mine = size_ - begin;
        // The size of the union first, so that the merge can run from the
        // back into the room after the top frame's run.
        std::size_t both = 0;
        {
            const Coef *a = data_.get() + begin;
            std::size_t i = 0, j = 0;
            while (i < mine && j < n) {
                if (a[i].r == other[j].r) {
                    ++both;
                    ++i;
                    ++j;
                }
                else if (a[i].r < other[j].r) {
                    ++i;
                }
                else {
                    ++j;
                }
            }
        }
        const std::size_t out = mine + n - both;
        reserve(begin + out);
        Coef *const a = data_.get() + begin;
        std::size_t i = mine, j = n, k = out;
        while (j > 0) {
            const Coef &o = other[j - 1];
            if (i > 0 && a[i - 1].r > o.r) {
                a[--k] = a[--i];
                continue;
            }
            Coef c{o.r, w * o.hit, w * (o.g + 2.0 * o.hit)};
            if (i > 0 && a[i - 1].r == o.r) {
                --i;
                c.hit += a[i].hit;
                c.g += a[i].g;
            }
            a[--k] = c;
            --j;
        }
        // What is left of the run is already in place (k == i).
        size_ = begin + out;
    }
    const Coef *data(std::size_t begin) const { return data_.get() + begin; }
    void cut(std::size_t begin) { size_ = begin; }
    // With the room a growth takes for a moment.
    std::size_t bytes() const { return 3 * capacity_ * sizeof(Coef); }

  private:
    void reserve(std::size_t n)
    {
        if (n <= capacity_) {
            return;
        }
        const std::size_t capacity = std::max({n, 2 * capacity_, std::size_t{256}});
        std::unique_ptr<Coef[]> bigger(new Coef[capacity]);
        std::copy(data_.get(), data_.get() + size_, bigger.get());
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<Coef[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

// Bytes solve_level() takes for k renewal points.
constexpr std::size_t solve_bytes(std::size_t k)
{
    return k * k * sizeof(double) + k * (2 * (kOutcomes + 2) + 4) * sizeof(double);
}

// Solves (I - H) x = b for the level's renewal points, row r being
// x(r) = rows[r].known + sum rows[r].coef x. Gaussian elimination with
// partial pivoting; the systems have at most a few hundred unknowns.
inline std::vector<RunValue> solve_level(const std::vector<Form> &rows)
{
    const std::size_t k = rows.size();
    std::vector<double> a(k * k, 0.0);
    constexpr std::size_t kRhs = kOutcomes + 2;  // outcomes, balance, spins
    std::vector<double> b(k * kRhs, 0.0);
    for (std::size_t r = 0; r < k; ++r) {
        a[r * k + r] = 1.0;
        for (std::uint32_t j = 0; j < rows[r].count; ++j) {
            const Coef &c = rows[r].coef[j];
            a[r * k + c.r] -= c.hit;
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
        for (std::uint32_t j = 0; j < rows[r].count; ++j) {
            const Coef &c = rows[r].coef[j];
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

// Refused once a search would hold more than its bytes: a search given
// more room might still finish.
struct HeldTooMuch : OddsError {
    using OddsError::OddsError;
};

inline HeldTooMuch too_much_held(std::size_t max_bytes, std::size_t states, std::size_t held,
                                 const std::string &advice)
{
    return HeldTooMuch("the exact odds of these settings need more than " +
                       std::to_string(max_bytes >> 20) + " MB at once (" + std::to_string(states) +
                       " states reached, " + std::to_string(held) + " held); " + advice);
}

// The figures of the model's run from its start. `check(states, held)` as
// for solve(), with the states reached (evaluated, or on the search's path)
// and those held; the search itself holds at most `max_bytes`, and a
// refusal for that ends with `advice`.
//
// The search follows wins first, so every peak on the all-wins path from
// the start is a level it holds open at once: that path is walked before
// any work, and settings whose path alone would pass the budgets are
// refused at once.
template <class Model, class Check>
Solution solve_with_renewals(Model &m, Check &&check, std::size_t max_bytes = kSearchBytes,
                             const std::string &advice = kUseTheEstimate)
{
    using State = typename Model::State;
    using Key = typename Model::Key;
    using Hash = typename Model::KeyHash;
    using renewal::Coef;
    using renewal::Form;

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
    // The count of a form not yet finished: its state is on the path.
    static constexpr std::uint32_t kOpen = 0xFFFFFFFFu;
    enum class Kind { Entry, Renewal, Plain };
    struct Frame {
        State s;
        Key key;
        Kind kind;
        std::uint32_t r = 0;    // a Renewal frame's renewal point, a Plain one's form
        int next = 0;           // 0: win to evaluate, 1: loss, 2: both done
        RunValue known;         // the known part of its form
        std::size_t begin = 0;  // its coefficients in the accumulators
    };
    struct Level {
        State entry;
        Key key;
        FlatMap<Key, std::uint32_t, Hash> memo;  // plain states: their forms
        FlatMap<Key, std::uint32_t, Hash> at;    // renewal points but the entry
        std::vector<Form> rows;                  // by renewal point, the entry first
        // Renewal points met but not yet expanded, by index, and how many
        // of them have been: each is expanded only once no plain state of
        // the level is open, so that its row can use every plain state it
        // meets as finished (a plain state that leads to a renewal point
        // may also be reached from it).
        std::vector<std::pair<State, Key>> pending;
        std::size_t expanded = 0;
        std::size_t forms_at = 0;             // its forms from here on
        renewal::CoefStack::Mark coefs_at{};  // and their coefficients
        std::size_t outer_bytes = 0;          // what the levels below hold
    };
    // What a level holds in its tables besides its forms.
    auto table_bytes = [](const Level &l) {
        return l.memo.peak_bytes() + l.at.peak_bytes() + l.rows.capacity() * sizeof(Form) +
               l.pending.capacity() * sizeof(std::pair<State, Key>) +
               renewal::solve_bytes(l.rows.size());
    };
    constexpr std::size_t kOpenLevelBytes =
        sizeof(Level) + sizeof(Frame) + 2 * (sizeof(std::pair<Key, EntryMemo>) + 1);

    // The all-wins path, before any work.
    {
        State s = start;
        std::size_t n = 0;
        const std::size_t most = max_bytes / kOpenLevelBytes + 1;
        while (n < most) {
            const State c = m.next(s, true);
            if (!m.live(c) || m.same_level(c, s)) {
                break;
            }
            s = c;
            ++n;
            check(n, n);
        }
        if (n >= most) {
            throw too_much_held(max_bytes, n, n, advice);
        }
    }

    FlatMap<Key, EntryMemo, Hash> entries;
    std::vector<Level> levels;
    std::vector<Frame> frames;
    renewal::FormStack forms;
    renewal::CoefStack coefs;
    renewal::Accumulators acc;
    std::size_t steps = 0, held = 0;

    auto held_bytes = [&] {
        const Level &l = levels.back();
        return l.outer_bytes + table_bytes(l) + entries.peak_bytes() + forms.bytes() +
               coefs.bytes() + acc.bytes() + 3 * frames.capacity() * sizeof(Frame) / 2 +
               3 * levels.capacity() * sizeof(Level) / 2;
    };
    auto cycle = [&](const State &s) { return revisit_error(m, s); };
    auto open_level = [&](const State &s, const Key &k) {
        entries.insert_or_assign(k, EntryMemo{true, {}});
        const std::size_t outer =
            levels.empty() ? 0 : levels.back().outer_bytes + table_bytes(levels.back());
        levels.push_back(Level{s, k, {}, {}, {Form{}}, {}, 0, forms.size(), coefs.mark(), outer});
        frames.push_back(Frame{s, k, Kind::Entry, 0, 0, {}, acc.top()});
    };
    auto finish = [&](Frame &f) {
        f.known.spins += 1.0;
        f.known.spins_sq += 1.0;
        const std::size_t n = acc.top() - f.begin;
        const Form form{f.known, coefs.push(acc.data(f.begin), n), static_cast<std::uint32_t>(n)};
        acc.cut(f.begin);
        return form;
    };
    auto add_form = [&](Frame &f, double w, const Form &form) {
        renewal::add_known(f.known, w, form.known);
        acc.merge(f.begin, w, form.coef, form.count);
    };
    open_level(start, m.key(start));

    for (;;) {
        if ((++steps & 0xFF) == 0) {
            check(sol.states + frames.size(), held + entries.size());
        }
        if (held_bytes() > max_bytes) {
            throw too_much_held(max_bytes, sol.states + frames.size(), held + entries.size(),
                                advice);
        }
        Frame &f = frames.back();
        if (f.next < 2) {
            const double w = f.next == 0 ? p : q;
            const State c = m.next(f.s, f.next == 0);
            ++f.next;
            if (!m.live(c)) {
                renewal::add_known(f.known, w, ending(c));
                continue;
            }
            Level &level = levels.back();
            const Key k = m.key(c);
            if (k == level.key) {
                acc.add_unknown(f.begin, w, 0);
                continue;
            }
            if (!m.same_level(c, level.entry)) {
                const EntryMemo *found = entries.find(k);
                if (found == nullptr) {
                    open_level(c, k);  // invalidates f and level
                }
                else if (found->open) {
                    throw cycle(c);
                }
                else {
                    renewal::add_known(f.known, w, found->v);
                }
                continue;
            }
            if (is_renewal(c)) {
                if (const std::uint32_t *r = level.at.find(k)) {
                    acc.add_unknown(f.begin, w, *r);  // open or done: an unknown either way
                    continue;
                }
                const auto r = static_cast<std::uint32_t>(level.rows.size());
                level.at.try_emplace(k, r);
                level.rows.emplace_back();
                level.pending.emplace_back(c, k);
                ++held;
                acc.add_unknown(f.begin, w, r);
                continue;
            }
            // The form's place is taken now, so that finishing it needs no
            // second look-up.
            const auto at = static_cast<std::uint32_t>(forms.size());
            auto [slot, fresh] = level.memo.try_emplace(k, at);
            if (fresh) {
                ++held;
                forms.push(Form{{}, nullptr, kOpen});
                frames.push_back(Frame{c, k, Kind::Plain, at, 0, {}, acc.top()});  // invalidates f
            }
            else if (forms[*slot].count == kOpen) {
                throw cycle(c);
            }
            else {
                add_form(f, w, forms[*slot]);
            }
            continue;
        }

        const Form a = finish(f);
        const Kind kind = f.kind;
        const std::uint32_t r = f.r;
        frames.pop_back();
        ++sol.states;
        Level &level = levels.back();
        if (kind != Kind::Plain) {
            // A root of the level: the entry or a renewal point.
            level.rows[r] = a;
            if (level.expanded < level.pending.size()) {
                const auto [c, ck] = level.pending[level.expanded];
                const auto next = static_cast<std::uint32_t>(++level.expanded);
                frames.push_back(Frame{c, ck, Kind::Renewal, next, 0, {}, acc.top()});
                continue;
            }
            const std::vector<RunValue> x = renewal::solve_level(level.rows);
            sol.renewals += x.size();
            held -= level.memo.size() + level.rows.size() - 1;
            forms.cut(level.forms_at);
            coefs.cut(level.coefs_at);
            entries.insert_or_assign(level.key, EntryMemo{false, x[0]});
            levels.pop_back();
            ++sol.levels;
            if (frames.empty()) {
                sol.value = x[0];
                return sol;
            }
            Frame &parent = frames.back();
            renewal::add_known(parent.known, parent.next == 1 ? p : q, x[0]);
            continue;
        }
        Frame &parent = frames.back();
        add_form(parent, parent.next == 1 ? p : q, a);
        forms[r] = a;
    }
}

template <class Model>
Solution solve_with_renewals(Model &m)
{
    return solve_with_renewals(m, [](std::size_t, std::size_t) {});
}

}  // namespace quillon::odds
