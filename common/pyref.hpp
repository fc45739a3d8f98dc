// Owning references, the "a Python error is set" exception and the entry-point
// guard shared by the extension modules.
//
// Ownership rules, stated once:
//  * `Ref` owns exactly one strong reference, or nothing. It is created with a
//    named constructor that says where the reference comes from:
//      Ref::steal(p)    takes over a new reference returned by the C API;
//      Ref::borrow(p)   adds a reference to a borrowed pointer;
//      Ref::require(p)  is steal(p), but throws PyErrOccurred when p is null.
//  * A plain `PyObject*` is always borrowed. Functions take borrowed pointers
//    and return `Ref` when they hand out ownership.
//  * A borrowed pointer stays valid only until the next step that can run
//    Python code: a call, a comparison, an attribute look-up, a decref, an
//    allocation (which can start the collector). Any of them can rebind a
//    name or empty a container and free the object. Whatever is used across
//    such a step is held in a `Ref` for it; this is why every look-up and
//    cache hands out owned references, and why a cache releases its old
//    value only after the new one is stored. Borrowing is fine for objects
//    the caller holds for the whole call (arguments of the call, fields of
//    a module state, members of a live object of our own).
//  * `release()` gives the reference away (to the interpreter, at a boundary
//    or to a stealing API such as PyList_SET_ITEM); nothing else does.
//
// Error rules:
//  * `PyErrOccurred` is thrown only while a Python error is set. `require()`
//    turns a null pointer or a -1 result into that exception.
//  * Every function the interpreter calls is wrapped by `guard()`, which
//    turns the exception back into a null return, so nothing unwinds through
//    the interpreter; any other C++ exception becomes a Python exception.
//
// A thread the runtime ends at exit (thread_exit.hpp) unwinds through our
// frames without the runtime: `guard()` lets it pass, and a `Ref` destroyed
// on its way leaks its object rather than touch the runtime, as the runtime
// itself leaks that thread's own frames.
#pragma once

#include "common/thread_exit.hpp"

#include <Python.h>
#include <frameobject.h>

#include <exception>
#include <new>
#include <utility>

namespace qpy {

struct PyErrOccurred {};

// Whether this thread holds the runtime (has a thread state attached). It has
// none while the GIL is released, nor on the unwinding of a thread the
// runtime ends, which starts where the thread waits to take the GIL back.
inline bool holds_runtime() noexcept { return _PyThreadState_UncheckedGet() != nullptr; }

[[noreturn]] inline void throw_error() { throw PyErrOccurred{}; }

inline PyObject *require(PyObject *p)
{
    if (p == nullptr) {
        throw_error();
    }
    return p;
}

inline int require(int rc)
{
    if (rc < 0) {
        throw_error();
    }
    return rc;
}

// Sets a Python exception and throws.
[[noreturn]] inline void raise(PyObject *type, const char *message)
{
    PyErr_SetString(type, message);
    throw_error();
}

// NOLINTNEXTLINE(cppcoreguidelines-special-member-functions): by-value operator= moves too
class Ref {
  public:
    Ref() noexcept = default;
    Ref(const Ref &other) noexcept : p_(Py_XNewRef(other.p_)) {}
    Ref(Ref &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref &operator=(Ref other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    // noexcept(false): the decref can run Python code in which the runtime
    // ends this thread, and that unwinding has to pass.
    ~Ref() noexcept(false)
    {
        if (p_ != nullptr && holds_runtime()) {
            Py_DECREF(p_);
        }
    }

    static Ref steal(PyObject *p) noexcept { return Ref(p); }
    static Ref borrow(PyObject *p) noexcept { return Ref(Py_XNewRef(p)); }
    static Ref require(PyObject *p) { return Ref(qpy::require(p)); }

    PyObject *get() const noexcept { return p_; }
    PyObject *release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() { Py_CLEAR(p_); }

  private:
    explicit Ref(PyObject *p) noexcept : p_(p) {}
    PyObject *p_ = nullptr;
};

// Adds a traceback entry "<qualname>" so that an error leaving a published
// function shows which function it left, as a Python-level function would.
inline void add_traceback(const char *filename, const char *qualname)
{
    PyObject *exc = PyErr_GetRaisedException();
    PyCodeObject *code = PyCode_NewEmpty(filename, qualname, 0);
    PyObject *globals = code != nullptr ? PyDict_New() : nullptr;
    PyFrameObject *frame =
        globals != nullptr ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    // Failing to build the entry must not hide the real error.
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    if (frame != nullptr) {
        PyTraceBack_Here(frame);
    }
    Py_XDECREF(frame);
    Py_XDECREF(globals);
    Py_XDECREF(code);
}

// Converts whatever the body throws into a set Python error.
inline void translate_current_exception() noexcept
{
    try {
        throw;
    }
    catch (const PyErrOccurred &) {
    }
    catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    }
    catch (const std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
}

// Runs `body` (returning Ref) at an entry point from the interpreter. Not
// noexcept: the unwinding of a thread the runtime ends passes through.
template <class Body>
PyObject *guard(const char *filename, const char *qualname, Body &&body)
{
    try {
        return std::forward<Body>(body)().release();
    }
    catch (const ThreadExit &) {
        throw;
    }
    catch (...) {
        translate_current_exception();
    }
    add_traceback(filename, qualname);
    return nullptr;
}

// The same for the exec slot of a module: 0 on success, -1 with the error set.
template <class Body>
int guard_status(Body &&body)
{
    try {
        std::forward<Body>(body)();
        return 0;
    }
    catch (const ThreadExit &) {
        throw;
    }
    catch (...) {
        translate_current_exception();
    }
    return -1;
}

}  // namespace qpy
