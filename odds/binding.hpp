// What the functions of the module `quillon_odds` share: its state, the
// reading of amounts, wheels and keyword options, and the GIL released
// while the computing threads work. Each function names itself in its
// messages.
#pragma once

#include "amount_object.hpp"
#include "call.hpp"
#include "module_state.hpp"
#include "odds/core/level_sweep.hpp"
#include "pyref.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::odds {

inline constexpr const char *kSourceName = "quillon_odds";

// Amounts from this magnitude on have state spaces far beyond any budget,
// and a stake or balance there would no longer be exact in cents.
inline constexpr double kAmountLimit = sweep::kAmountLimit;  // 2^40
inline constexpr long long kIntLimit = 1LL << 40;

struct OddsState {
    qpy::Ref odds_type;
    qpy::Ref error;
    qpy::Ref live_odds_type;
    qpy::Ref run_length_type;
    qpy::Ref best_type;

    template <class F>
    void for_each_ref(F &&f)
    {
        for (qpy::Ref *ref : {&odds_type, &error, &live_odds_type, &run_length_type, &best_type}) {
            f(*ref);
        }
    }
    int traverse(visitproc visit, void *arg) { return qpy::visit_refs(*this, visit, arg); }
    void clear() noexcept { qpy::clear_refs(*this); }
};

inline OddsState &state_of(PyObject *module)
{
    return *static_cast<OddsState *>(PyModule_GetState(module));
}

// Refused before any work: a run on such amounts either never ends (inf,
// nan) or has more states than could ever be searched.
[[noreturn]] inline void too_large(const char *fn, const char *name)
{
    PyErr_Format(PyExc_ValueError,
                 "%s() argument '%s' is too large to search: its states are beyond "
                 "any budget (amounts must be below 2**40); use the estimate",
                 fn, name);
    qpy::throw_error();
}

inline Amount to_amount(PyObject *o, const char *fn, const char *name)
{
    Amount amount;
    if (native_amount(o, amount, kIntLimit - 1)) {
        if (!amount.is_int() && !std::isfinite(amount.value)) {
            PyErr_Format(PyExc_ValueError,
                         "%s() argument '%s' must be finite, not %R: a run on it "
                         "never ends or never starts",
                         fn, name, o);
            qpy::throw_error();
        }
        if (!amount.is_int() && !(std::fabs(amount.value) < kAmountLimit)) {
            too_large(fn, name);
        }
        return amount;
    }
    if (PyLong_CheckExact(o)) {
        too_large(fn, name);
    }
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be int or float, not %s", fn, name,
                 Py_TYPE(o)->tp_name);
    qpy::throw_error();
}

inline double win_chance(PyObject *wheel)
{
    if (PyUnicode_Check(wheel)) {
        if (PyUnicode_CompareWithASCIIString(wheel, "single") == 0) {
            return kSingleZeroWin;
        }
        if (PyUnicode_CompareWithASCIIString(wheel, "double") == 0) {
            return kDoubleZeroWin;
        }
    }
    PyErr_Format(PyExc_ValueError, "unknown wheel %R; use 'single' or 'double'", wheel);
    qpy::throw_error();
}

inline std::uint64_t positive_int(PyObject *o, const char *fn, const char *name)
{
    if (!PyLong_Check(o) || PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be int, not %s", fn, name,
                     Py_TYPE(o)->tp_name);
        qpy::throw_error();
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be a positive int", fn, name);
        qpy::throw_error();
    }
    if (v == 0) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be a positive int", fn, name);
        qpy::throw_error();
    }
    return v;
}

// Takes the keyword-only options named in `options` out of the keywords,
// calling `set(which, value)` for the first of each, and leaves the rest
// (in `rest`, the positional arguments first) to qpy::parse_args; returns
// the names of the rest.
template <std::size_t N, class Set>
qpy::Ref split_options(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       std::vector<PyObject *> &rest, const char *const (&options)[N], Set &&set)
{
    rest.assign(args, args + nargs);
    if (kwnames == nullptr) {
        return qpy::Ref();
    }
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    qpy::Ref names = qpy::Ref::require(PyList_New(0));
    bool seen[N] = {};
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t which = N;
        for (std::size_t i = 0; PyUnicode_Check(key) && i < N; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, options[i]) == 0) {
                which = i;
            }
        }
        if (which == N) {
            qpy::require(PyList_Append(names.get(), key));
            rest.push_back(args[nargs + k]);
        }
        else if (!seen[which]) {
            seen[which] = true;
            set(which, args[nargs + k]);
        }
    }
    return qpy::Ref::require(PyList_AsTuple(names.get()));
}

// Releases the GIL for its lifetime; `Held` takes it back for a while.
// Taking it back is where the runtime ends a daemon thread at exit, so the
// destructor lets that unwinding out, and `Held` releases nothing it no
// longer has on the way.
class WithoutGil {
  public:
    WithoutGil() : saved_(PyEval_SaveThread()) {}
    ~WithoutGil() noexcept(false)
    {
        if (saved_ != nullptr) {
            PyEval_RestoreThread(saved_);
        }
    }
    WithoutGil(const WithoutGil &) = delete;
    WithoutGil &operator=(const WithoutGil &) = delete;
    WithoutGil(WithoutGil &&) = delete;
    WithoutGil &operator=(WithoutGil &&) = delete;

    struct Held {
        explicit Held(WithoutGil &w) : w_(w)
        {
            PyEval_RestoreThread(std::exchange(w_.saved_, nullptr));
        }
        ~Held()
        {
            if (qpy::holds_runtime()) {
                w_.saved_ = PyEval_SaveThread();
            }
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        Held(Held &&) = delete;
        Held &operator=(Held &&) = delete;

      private:
        WithoutGil &w_;
    };

  private:
    PyThreadState *saved_;
};

// Runs `work(watch)` with the GIL released. `watch`, which the work calls on
// the calling thread between its waits for the computing threads, answers
// signals and calls `progress` (when set) with `fraction()` at most four
// times a second, and once more with 1.0 at the end. An error of the work is
// rethrown once the GIL is back.
template <class Work, class Fraction>
void run_released(const qpy::Ref &progress, Work &&work, Fraction &&fraction)
{
    using Clock = std::chrono::steady_clock;
    auto last_progress = Clock::now();
    std::exception_ptr failure;
    {
        WithoutGil released;
        auto watch = [&] {
            WithoutGil::Held gil(released);
            qpy::require(PyErr_CheckSignals());
            if (progress && Clock::now() - last_progress >= std::chrono::milliseconds(250)) {
                last_progress = Clock::now();
                const qpy::Ref f = qpy::real(fraction());
                qpy::call(progress.get(), f.get());
            }
        };
        try {
            work(watch);
        }
        catch (const qpy::ThreadExit &) {
            throw;
        }
        catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (progress) {
        const qpy::Ref f = qpy::real(1.0);
        qpy::call(progress.get(), f.get());
    }
}

// The functions of live_odds.cpp, registered by the module.
PyObject *live_odds_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames);
PyObject *live_odds_grid_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames);
PyObject *run_length_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames);
// Their docstrings, constant so that the method table can be built from
// them before any code runs.
inline constexpr char kLiveOddsDoc[] =
    ("live_odds($module, /, base_unit, initial_balance, goal, max_loss, wheel, *,\n"
     "          mode='Normal', table_max=None, progress=None, max_states=2000000000)\n"
     "--\n\n"
     "Return the exact LiveOdds of one live run (Quillon_Strategy) on a fair\n"
     "'single' or 'double' wheel, every pass placing its bet and reading its\n"
     "result: the chances of the outcomes 'Won', 'Lost', 'Table Limit' and\n"
     "'Tied', the expected final balance and loss, the expected spins and their\n"
     "standard deviation, and the number of states evaluated.\n\n"
     "The figures are those of the live run's own arithmetic: its peak starts as\n"
     "the rounded balance, every bet is settled before the run ends, and the stop\n"
     "test and the outcome rules compare with table_max (position 5 of max_bets)\n"
     "as the run does, the whole rounded stake in the one and half the stake in\n"
     "the other. Pair changes change nothing: any two dozens or columns cover 24\n"
     "pockets and the zeros lose for all of them.\n\n"
     "mode: 'Normal' or 'Conservative' (a win below the peak capped so that the\n"
     "next win lands on it).\n"
     "table_max: the maximum on a dozen or column; None for none.\n"
     "progress: called at the end with 1.0.\n"
     "max_states: OddsError once more states than this would be needed.");

inline constexpr char kLiveOddsGridDoc[] =
    ("live_odds_grid($module, /, base_unit, initial_balance, goals, max_losses, wheel, *,\n"
     "               mode='Normal', table_max=None, progress=None,\n"
     "               max_states=2000000000, threads=None)\n"
     "--\n\n"
     "Return live_odds for every goal and loss limit: a list with a row per goal,\n"
     "each a list with a LiveOdds per loss limit, or None for a cell whose search\n"
     "would pass max_states. The cells are computed on `threads` threads (default:\n"
     "every core), in an order that spreads them over the grid, so that the\n"
     "fraction of cells done, which progress is called with, tells the share of\n"
     "the work done.");

inline constexpr char kRunLengthDoc[] =
    ("run_length($module, /, base_unit, initial_balance, goal, max_loss, wheel, *,\n"
     "           game='simulator', mode='Normal', table_max=None, tail=1e-09,\n"
     "           max_spins=1000000, max_steps=2000000000, progress=None,\n"
     "           max_states=2000000000)\n"
     "--\n\n"
     "Return the RunLength of one run of the simulator (Quillon_Simulator) or,\n"
     "with game='live', of the live run as live_odds plays it: `ended[t]`, the\n"
     "exact chance that the run ends after exactly t spins, until at most `tail`\n"
     "of the runs are still going or `max_spins` spins; `running`, the chance\n"
     "still going after the last of them; the exact mean and standard deviation\n"
     "of the spins; the states of the run; and whether the spin-by-spin figures\n"
     "went down to `tail`. The spin-by-spin work is the states times the spins;\n"
     "it stops before passing max_steps, and what it has by then is exact. When\n"
     "the states are more than the search may hold, `ended` is empty and only\n"
     "the mean and the deviation are given.");

// Makes the result types of those functions; in the module's exec slot.
// OddsError as the module's Python error.
template <class F>
void translating(PyObject *module, F &&f)
{
    try {
        f();
    }
    catch (const OddsError &e) {
        // The state is looked up only now: the progress callback could
        // have run any code meanwhile.
        PyErr_SetString(state_of(module).error.get(), e.what());
        qpy::throw_error();
    }
}

// The computing threads asked for, 0 meaning every core.
inline unsigned thread_count(unsigned requested)
{
    return requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

void add_live_types(PyObject *module, OddsState &st);

}  // namespace quillon::odds
