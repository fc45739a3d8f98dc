// The functions of `quillon_odds` for the live run's rules and for the
// length of a run. Their Python equivalent:
//
//     LiveOdds = namedtuple("LiveOdds", "won lost table_limit tied final_balance loss "
//                                       "spins spins_sd states")
//     RunLength = namedtuple("RunLength", "ended running spins spins_sd states complete")
//     def live_odds(base_unit, initial_balance, goal, max_loss, wheel, *,
//                   mode="Normal", table_max=None, progress=None,
//                   max_states=40_000_000_000): ...
//     def live_odds_grid(base_unit, initial_balance, goals, max_losses, wheel, *,
//                        mode="Normal", table_max=None, progress=None,
//                        max_states=8_000_000_000, threads=None): ...
//     def run_length(base_unit, initial_balance, goal, max_loss, wheel, *,
//                    game="simulator", mode="Normal", table_max=None, tail=1e-9,
//                    max_spins=1_000_000, max_steps=2_000_000_000, progress=None,
//                    max_states=40_000_000_000): ...
//
// The searches run on threads of their own with the GIL released, as
// exact_odds does; the calling thread answers signals and calls `progress`.
#include "odds/live_odds.hpp"

#include "common/args.hpp"
#include "common/call.hpp"
#include "common/pyref.hpp"
#include "odds/binding.hpp"
#include "odds/core/length_sweep.hpp"
#include "odds/core/live_odds.hpp"
#include "odds/core/live_sweep.hpp"
#include "odds/core/run_length.hpp"
#include "odds/core/threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::odds {
namespace {

using qpy::Ref;

// The keyword-only options of the three functions, as given or their
// defaults; each function's table says which it takes and their defaults.
struct LiveOptions {
    bool conservative{};
    std::optional<Amount> table_max;
    Ref progress;
    std::uint64_t max_states{};
    unsigned threads{};  // 0: every core
    bool live_game{};
    double tail{};
    std::size_t max_spins{};
    std::uint64_t max_steps{};
    bool reference{};
};

// As the live run reads it: mode == "Conservative". Any other text plays the
// normal mode there; here a misspelt mode is refused.
bool read_mode(PyObject *o, const char *fn, const char *)
{
    if (PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, "Conservative") == 0) {
        return true;
    }
    if (!(PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, "Normal") == 0)) {
        PyErr_Format(PyExc_ValueError, "%s() unknown mode %R; use 'Normal' or 'Conservative'", fn,
                     o);
        qpy::throw_error();
    }
    return false;
}

std::optional<Amount> read_table_max(PyObject *o, const char *fn, const char *name)
{
    if (o == Py_None) {
        return std::nullopt;
    }
    return to_amount(o, fn, name);
}

// Whether the game is the live run's ("live") rather than the simulator's.
bool read_game(PyObject *o, const char *fn, const char *)
{
    if (PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, "live") == 0) {
        return true;
    }
    if (!(PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, "simulator") == 0)) {
        PyErr_Format(PyExc_ValueError, "%s() unknown game %R; use 'simulator' or 'live'", fn, o);
        qpy::throw_error();
    }
    return false;
}

double read_tail(PyObject *o, const char *fn, const char *name)
{
    const double t = PyFloat_AsDouble(o);
    if (t == -1.0 && PyErr_Occurred()) {
        qpy::throw_error();
    }
    if (!(t > 0.0 && t < 1.0)) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be between 0 and 1", fn, name);
        qpy::throw_error();
    }
    return t;
}

using LiveKeyword = qpy::Keyword<LiveOptions>;
using qpy::keyword;

LiveKeyword mode_option() { return keyword("mode", &LiveOptions::conservative, read_mode, false); }
LiveKeyword table_max_option()
{
    return keyword("table_max", &LiveOptions::table_max, read_table_max, std::nullopt);
}
LiveKeyword progress_option()
{
    return keyword("progress", &LiveOptions::progress, callable_or_none, Ref());
}
LiveKeyword max_states_option(std::uint64_t fallback = kDefaultMaxStates)
{
    return keyword("max_states", &LiveOptions::max_states, positive_int, fallback);
}
LiveKeyword threads_option()
{
    return keyword("threads", &LiveOptions::threads, threads_or_none, 0u);
}
LiveKeyword reference_option()
{
    return keyword("reference", &LiveOptions::reference, read_bool, false);
}

// The positional arguments and the options of one call.
struct Call {
    std::vector<PyObject *> rest;
    Ref names;
    LiveOptions opt;
};

template <std::size_t N>
Call take_options(const char *fn, const LiveKeyword (&table)[N], PyObject *const *args,
                  Py_ssize_t nargs, PyObject *kwnames)
{
    Call c;
    c.names = qpy::take_keywords(fn, table, c.opt, args, nargs, kwnames, c.rest);
    return c;
}

LiveSettings live_settings(const char *fn, PyObject *const *a, const LiveOptions &opt,
                           const Amount &goal, const Amount &max_loss)
{
    LiveSettings set;
    set.run = {to_amount(a[0], fn, "base_unit"), to_amount(a[1], fn, "initial_balance"), goal,
               max_loss};
    set.conservative = opt.conservative;
    if (opt.table_max) {
        set.has_table_max = true;
        set.table_max = *opt.table_max;
    }
    return set;
}

// The live run refuses a first stake not above 0 (no table takes a bet of
// nothing), so there are no odds of such a run.
void refuse_empty_stake(const char *fn, const LiveSettings &set, PyObject *base_unit)
{
    NativeArith a;
    const Amount stake = a.round(a.mul(2, set.run.base_unit));
    if (!a.gt(stake, a.zero())) {
        PyErr_Format(PyExc_ValueError,
                     "%s() needs a stake above 0, as the live run does: base_unit %R gives a "
                     "stake of %s on the two targets",
                     fn, base_unit, amount_text(stake).c_str());
        qpy::throw_error();
    }
}

// Runs `work` on `threads` threads with the GIL released (run_released).
template <class Work, class Fraction>
void compute(const LiveOptions &opt, Control &ctl, unsigned threads, Work &&work,
             Fraction &&fraction)
{
    run_released(
        opt.progress, [&](auto &watch) { run_on_threads(threads, ctl, work, watch); }, fraction);
}

// The budget of a search: max_states bounds the states it reaches and
// those it holds alike; its bytes are bounded by the search itself.
void limit(Control &ctl, const LiveOptions &opt)
{
    ctl.max_states = opt.max_states;
    ctl.max_held = static_cast<std::size_t>(
        std::min<std::uint64_t>(opt.max_states, std::numeric_limits<std::size_t>::max()));
}

// A step coprime with `n`, near n times the golden ratio's fraction: the
// cells k * step (mod n) for k = 0, 1, ... cover the grid evenly from the
// first ones on, so the share of cells done tells the share of the work,
// though a cell's work grows with its goal and its loss limit.
std::size_t scatter_step(std::size_t n)
{
    std::size_t step = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(n) * 0.6180339887498949));
    while (std::gcd(step, n) != 1) {
        ++step;
    }
    return step;
}

double spread(const RunValue &v)
{
    return std::sqrt(std::max(0.0, v.spins_sq - v.spins * v.spins));
}

Ref build_live_odds(OddsState &st, const Solution &s, double initial_balance)
{
    Ref odds = Ref::require(
        PyStructSequence_New(reinterpret_cast<PyTypeObject *>(st.live_odds_type.get())));
    const RunValue &v = s.value;
    const double values[] = {v.outcome[0], v.outcome[1], v.outcome[2],
                             v.outcome[3], v.balance,    initial_balance - v.balance,
                             v.spins,      spread(v)};
    Py_ssize_t i = 0;
    for (double x : values) {
        // PyStructSequence_SET_ITEM steals the new reference.
        PyStructSequence_SET_ITEM(odds.get(), i++, qpy::real(x).release());
    }
    PyStructSequence_SET_ITEM(odds.get(), i, Ref::require(PyLong_FromSize_t(s.states)).release());
    return odds;
}

}  // namespace

PyObject *live_odds_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    return qpy::guard(kSourceName, "quillon_odds.live_odds", [&] {
        static const auto sig = qpy::signature("live_odds", "base_unit", "initial_balance", "goal",
                                               "max_loss", "wheel");
        static const LiveKeyword options[] = {mode_option(),     table_max_option(),
                                              progress_option(), max_states_option(),
                                              threads_option(),  reference_option()};
        Call c = take_options("live_odds", options, args, nargs, kwnames);
        const auto a = qpy::parse_args(sig, c.rest.data(), nargs, c.names.get());
        const LiveSettings set =
            live_settings("live_odds", a.data(), c.opt, to_amount(a[2], "live_odds", "goal"),
                          to_amount(a[3], "live_odds", "max_loss"));
        const double p = win_chance(a[4]);
        refuse_empty_stake("live_odds", set, a[0]);
        Solution s;
        translating(module, [&] {
            Control ctl;
            limit(ctl, c.opt);
            // The level sweep where the game fits it, else (and as the
            // reference) the search with renewal points on one thread. A
            // refusal of the sweep is the answer: the search would pass the
            // same budget, after the same work once more.
            run_released(
                c.opt.progress,
                [&](auto &watch) {
                    std::optional<Solution> swept;
                    if (!c.opt.reference) {
                        swept = live_sweep(set, p, ctl, thread_count(c.opt.threads), watch);
                    }
                    if (swept) {
                        s = *swept;
                        return;
                    }
                    ctl.advice = estimate_advice(set.run);
                    run_on_threads(
                        1, ctl,
                        [&] { s = live_odds(set, p, budget_check(ctl), kSearchBytes, ctl.advice); },
                        watch);
                },
                [&] { return ctl.fraction(); });
        });
        return build_live_odds(state_of(module), s, set.run.initial_balance.as_double());
    });
}

PyObject *live_odds_grid_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames)
{
    return qpy::guard(kSourceName, "quillon_odds.live_odds_grid", [&] {
        static const auto sig = qpy::signature("live_odds_grid", "base_unit", "initial_balance",
                                               "goals", "max_losses", "wheel");
        static const LiveKeyword options[] = {
            mode_option(),
            table_max_option(),
            progress_option(),
            max_states_option(kDefaultCellMaxStates),
            keyword("threads", &LiveOptions::threads, threads_or_none, 0u),
        };
        Call c = take_options("live_odds_grid", options, args, nargs, kwnames);
        const auto a = qpy::parse_args(sig, c.rest.data(), nargs, c.names.get());
        auto amounts = [&](PyObject *seq, const char *name) {
            Ref fast = Ref::require(PySequence_Fast(seq, "live_odds_grid() wants sequences"));
            std::vector<Amount> out;
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
            for (Py_ssize_t i = 0; i < n; ++i) {
                // The item is held by `fast`, which nothing here changes.
                out.push_back(
                    to_amount(PySequence_Fast_GET_ITEM(fast.get(), i), "live_odds_grid", name));
            }
            return out;
        };
        const std::vector<Amount> goals = amounts(a[2], "goals");
        const std::vector<Amount> losses = amounts(a[3], "max_losses");
        const double p = win_chance(a[4]);
        std::vector<LiveSettings> cells;
        for (const Amount &g : goals) {
            for (const Amount &l : losses) {
                cells.push_back(live_settings("live_odds_grid", a.data(), c.opt, g, l));
            }
        }
        if (!cells.empty()) {
            refuse_empty_stake("live_odds_grid", cells.front(), a[0]);
        }
        // A cell over its budget, or without exact odds, gives the OddsError
        // that says why; any other error ends the call. The cells share the
        // bytes of one search: a cell refused for its share alone is computed
        // again in a round of fewer threads with more room each, and the last
        // round gives one search all of it, so that a cell is refused only
        // where live_odds refuses it.
        std::vector<std::optional<Solution>> results(cells.size());
        std::vector<std::string> reasons(cells.size());
        translating(module, [&] {
            Control ctl;
            limit(ctl, c.opt);
            ctl.total.store(cells.size());
            // In an order that covers the grid evenly, so that the share of
            // cells done tells the share of the work.
            std::vector<std::size_t> todo(cells.size());
            const std::size_t step = scatter_step(cells.size());
            for (std::size_t k = 0; k < todo.size(); ++k) {
                todo[k] = k * step % cells.size();
            }
            for (unsigned threads = thread_count(c.opt.threads); !todo.empty();
                 threads = std::max(1u, threads / 4)) {
                threads =
                    std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(todo.size())));
                const std::size_t share = kSearchBytes / threads;
                std::vector<std::uint8_t> again(todo.size(), 0);
                std::atomic<std::size_t> next{0};
                compute(
                    c.opt, ctl, threads,
                    [&] {
                        for (;;) {
                            const std::size_t j = next.fetch_add(1);
                            if (j >= todo.size()) {
                                return;
                            }
                            const std::size_t i = todo[j];
                            try {
                                // The level sweep where the cell fits it, on
                                // this thread and with a budget of its own;
                                // its refusal is the cell's, as for live_odds.
                                Control cell;
                                cell.max_states = c.opt.max_states;
                                cell.advice = estimate_advice(cells[i].run);
                                cell.also_stop = &ctl.stop;
                                const std::optional<Solution> swept =
                                    live_sweep_here(cells[i], p, cell);
                                results[i] =
                                    swept ? *swept
                                          : live_odds(cells[i], p, budget_check(ctl, &cell.advice),
                                                      share, cell.advice);
                            }
                            catch (const HeldTooMuch &e) {
                                if (ctl.stop.load()) {
                                    throw;
                                }
                                if (threads > 1) {
                                    again[j] = 1;
                                    continue;
                                }
                                reasons[i] = e.what();
                            }
                            catch (const OddsError &e) {
                                if (ctl.stop.load()) {
                                    throw;
                                }
                                reasons[i] = e.what();
                            }
                            catch (const std::bad_alloc &) {
                                // The process's memory, not the budget: under a
                                // limit the other threads' heaps may hold it.
                                if (ctl.stop.load()) {
                                    throw;
                                }
                                if (threads > 1) {
                                    again[j] = 1;
                                    continue;
                                }
                                reasons[i] = "the memory of this process ran out for these "
                                             "settings; use the estimate (Quillon_Percentage) "
                                             "for them";
                            }
                            ctl.done.fetch_add(1, std::memory_order_relaxed);
                        }
                    },
                    [&] { return ctl.fraction(); });
                std::vector<std::size_t> rest;
                for (std::size_t j = 0; j < todo.size(); ++j) {
                    if (again[j]) {
                        rest.push_back(todo[j]);
                    }
                }
                todo.swap(rest);
            }
        });
        OddsState &st = state_of(module);
        Ref rows = Ref::require(PyList_New(0));
        std::size_t i = 0;
        for (std::size_t gi = 0; gi < goals.size(); ++gi) {
            Ref row = Ref::require(PyList_New(0));
            for (std::size_t li = 0; li < losses.size(); ++li, ++i) {
                Ref cell;
                if (results[i]) {
                    cell =
                        build_live_odds(st, *results[i], cells[i].run.initial_balance.as_double());
                }
                else {
                    const Ref reason = Ref::require(PyUnicode_FromString(reasons[i].c_str()));
                    cell = Ref::require(PyObject_CallOneArg(st.error.get(), reason.get()));
                }
                qpy::require(PyList_Append(row.get(), cell.get()));
            }
            qpy::require(PyList_Append(rows.get(), row.get()));
        }
        return rows;
    });
}

PyObject *run_length_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames)
{
    return qpy::guard(kSourceName, "quillon_odds.run_length", [&] {
        static const auto sig = qpy::signature("run_length", "base_unit", "initial_balance", "goal",
                                               "max_loss", "wheel");
        static const LiveKeyword options[] = {
            keyword("game", &LiveOptions::live_game, read_game, false),
            mode_option(),
            table_max_option(),
            keyword("tail", &LiveOptions::tail, read_tail, 1e-9),
            keyword("max_spins", &LiveOptions::max_spins, positive_int, 1'000'000),
            keyword("max_steps", &LiveOptions::max_steps, positive_or_none, 0),
            progress_option(),
            max_states_option(),
            threads_option(),
            reference_option(),
        };
        Call c = take_options("run_length", options, args, nargs, kwnames);
        const auto a = qpy::parse_args(sig, c.rest.data(), nargs, c.names.get());
        const LiveSettings set =
            live_settings("run_length", a.data(), c.opt, to_amount(a[2], "run_length", "goal"),
                          to_amount(a[3], "run_length", "max_loss"));
        const double p = win_chance(a[4]);
        if (c.opt.live_game) {
            refuse_empty_stake("run_length", set, a[0]);
        }
        else if (c.opt.conservative || c.opt.table_max) {
            PyErr_SetString(PyExc_ValueError,
                            "run_length() takes mode and table_max only with game='live': the "
                            "simulator has neither");
            qpy::throw_error();
        }
        Solution s;
        RunLength r;
        bool spin_by_spin = true;
        translating(module, [&] {
            Control ctl;
            limit(ctl, c.opt);
            std::atomic<double> fraction{0.0};
            std::atomic<bool> by_states{false};
            // By the levels where the game fits the level sweep, else (and
            // as the reference) state by state, spin by spin; a refusal of
            // the sweep is the answer, as for live_odds.
            auto by_levels = [&](const auto &model, const sweep::CentsEnds &ends, auto &watch) {
                std::optional<std::pair<Swept, RunLength>> got =
                    length_by_levels(model, set.run, ends, ctl, thread_count(c.opt.threads),
                                     c.opt.tail, c.opt.max_spins, c.opt.max_steps, watch);
                if (got) {
                    s = live_solution(got->first);
                    r = std::move(got->second);
                }
                return got.has_value();
            };
            const std::uint64_t max_steps =
                c.opt.max_steps != 0 ? c.opt.max_steps : kDefaultMaxSteps;
            auto work = [&](auto &watch) {
                if (!c.opt.reference) {
                    if (c.opt.live_game && !c.opt.conservative &&
                        by_levels(LiveModel(set, p), live_cents_ends(set), watch)) {
                        return;
                    }
                    if (!c.opt.live_game &&
                        by_levels(RunModel(set.run, p), sweep::CentsEnds{}, watch)) {
                        return;
                    }
                }
                ctl.stop.store(false);
                ctl.states.store(0);
                ctl.done.store(0);
                ctl.total.store(0);
                by_states.store(true);
                run_on_threads(
                    1, ctl,
                    [&] {
                        auto both = [&](auto &model) {
                            ctl.advice = estimate_advice(set.run);
                            s = solve_with_renewals(model, budget_check(ctl), kSearchBytes,
                                                    ctl.advice);
                            try {
                                r = run_length(model, c.opt.tail, c.opt.max_spins, ctl.max_held,
                                               max_steps, [&](double f) {
                                                   if (ctl.stop.load(std::memory_order_relaxed)) {
                                                       throw Cancelled{};
                                                   }
                                                   fraction.store(f, std::memory_order_relaxed);
                                               });
                            }
                            catch (const OddsError &) {
                                spin_by_spin = false;  // the mean and spread stand alone
                            }
                        };
                        if (c.opt.live_game) {
                            LiveModel m(set, p);
                            both(m);
                        }
                        else {
                            RunModel m(set.run, p);
                            both(m);
                        }
                    },
                    watch);
            };
            run_released(c.opt.progress, work, [&] {
                return by_states.load() ? fraction.load(std::memory_order_relaxed) : ctl.fraction();
            });
        });
        OddsState &st = state_of(module);
        Ref out = Ref::require(
            PyStructSequence_New(reinterpret_cast<PyTypeObject *>(st.run_length_type.get())));
        Ref ended = Ref::require(PyTuple_New(static_cast<Py_ssize_t>(r.ended.size())));
        for (std::size_t t = 0; t < r.ended.size(); ++t) {
            // PyTuple_SET_ITEM steals the new reference.
            PyTuple_SET_ITEM(ended.get(), static_cast<Py_ssize_t>(t),
                             qpy::real(r.ended[t]).release());
        }
        PyStructSequence_SET_ITEM(out.get(), 0, ended.release());
        PyStructSequence_SET_ITEM(out.get(), 1,
                                  qpy::real(spin_by_spin ? r.running : 1.0).release());
        PyStructSequence_SET_ITEM(out.get(), 2, qpy::real(s.value.spins).release());
        PyStructSequence_SET_ITEM(out.get(), 3, qpy::real(spread(s.value)).release());
        PyStructSequence_SET_ITEM(out.get(), 4,
                                  Ref::require(PyLong_FromSize_t(s.states)).release());
        PyStructSequence_SET_ITEM(
            out.get(), 5, Ref::borrow(spin_by_spin && r.complete ? Py_True : Py_False).release());
        return out;
    });
}

void add_live_types(PyObject *module, OddsState &st)
{
    static PyStructSequence_Field live_fields[] = {
        {"won", "chance of the outcome 'Won'"},
        {"lost", "chance of the outcome 'Lost'"},
        {"table_limit", "chance of the outcome 'Table Limit'"},
        {"tied", "chance of the outcome 'Tied'"},
        {"final_balance", "expected balance at the end of a run"},
        {"loss", "expected loss per run: initial balance less the expected final balance"},
        {"spins", "expected number of spins of a run"},
        {"spins_sd", "standard deviation of the number of spins"},
        {"states", "number of distinct run states evaluated (those reached with a chance "
                   "above zero)"},
        {nullptr, nullptr},
    };
    static PyStructSequence_Desc live_desc = {
        "quillon_odds.LiveOdds", PyDoc_STR("The exact figures of one live run."), live_fields, 9};
    static PyStructSequence_Field length_fields[] = {
        {"ended", "ended[t]: chance that the run ends after exactly t spins"},
        {"running", "chance that the run is still going after the last spin of `ended`"},
        {"spins", "expected number of spins"},
        {"spins_sd", "standard deviation of the number of spins"},
        {"states", "number of distinct run states"},
        {"complete", "whether `ended` goes on until at most `tail` is still running"},
        {nullptr, nullptr},
    };
    static PyStructSequence_Desc length_desc = {
        "quillon_odds.RunLength", PyDoc_STR("How many spins a run lasts."), length_fields, 6};
    st.live_odds_type =
        Ref::require(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&live_desc)));
    qpy::require(PyModule_AddObjectRef(module, "LiveOdds", st.live_odds_type.get()));
    st.run_length_type =
        Ref::require(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&length_desc)));
    qpy::require(PyModule_AddObjectRef(module, "RunLength", st.run_length_type.get()));
}

}  // namespace quillon::odds
