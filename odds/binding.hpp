// What the functions of the module `quillon_odds` share: its state, the
// reading of amounts, wheels and keyword options, and the GIL released
// while the computing threads work. Each function names itself in its
// messages.
#pragma once

#include "common/amount_object.hpp"
#include "common/call.hpp"
#include "common/module_state.hpp"
#include "common/pyref.hpp"
#include "odds/core/budget.hpp"
#include "odds/core/exact_odds.hpp"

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

// kAmountLimit (odds/core/budget.hpp) for ints.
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

// Readers of the keyword options the functions share (qpy::keyword).

// A callable, or None for none (null).
inline qpy::Ref callable_or_none(PyObject *o, const char *fn, const char *name)
{
    if (o == Py_None) {
        return qpy::Ref();
    }
    if (!PyCallable_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be callable or None, not %s", fn,
                     name, Py_TYPE(o)->tp_name);
        qpy::throw_error();
    }
    return qpy::Ref::borrow(o);
}

// A positive int, or None for the function's own default (0).
inline std::uint64_t positive_or_none(PyObject *o, const char *fn, const char *name)
{
    return o == Py_None ? 0 : positive_int(o, fn, name);
}

inline bool read_bool(PyObject *o, const char *fn, const char *name)
{
    if (!PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bool, not %s", fn, name,
                     Py_TYPE(o)->tp_name);
        qpy::throw_error();
    }
    return o == Py_True;
}

// Computing threads: a positive int (at most 1024 are started), or None
// for every core (0).
inline unsigned threads_or_none(PyObject *o, const char *fn, const char *name)
{
    if (o == Py_None) {
        return 0;
    }
    return static_cast<unsigned>(std::min<std::uint64_t>(positive_int(o, fn, name), 1024));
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

// Runs `f`, an OddsError it throws becoming the module's Python error.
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

}  // namespace quillon::odds
