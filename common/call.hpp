// Small helpers for calling into the runtime and building its objects, all
// throwing PyErrOccurred on failure so that callers read as straight code.
#pragma once

#include "common/pyref.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace qpy {

inline Ref text(std::string_view s)
{
    return Ref::require(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

inline Ref integer(long long v) { return Ref::require(PyLong_FromLongLong(v)); }
inline Ref real(double v) { return Ref::require(PyFloat_FromDouble(v)); }

// Calls `callable` with positional arguments (borrowed) and, optionally, the
// last len(kwnames) of them by keyword.
template <class... Args>
Ref call(PyObject *callable, Args... args)
{
    std::array<PyObject *, sizeof...(Args) + 1> vec{nullptr, args...};
    return Ref::require(PyObject_Vectorcall(
        callable, vec.data() + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

template <class... Args>
Ref call_kw(PyObject *callable, PyObject *kwnames, Args... args)
{
    std::array<PyObject *, sizeof...(Args) + 1> vec{nullptr, args...};
    const auto nkw = static_cast<size_t>(PyTuple_GET_SIZE(kwnames));
    return Ref::require(
        PyObject_Vectorcall(callable, vec.data() + 1,
                            (sizeof...(Args) - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// obj.name(args...), with `name` an interned text.
template <class... Args>
Ref call_method(PyObject *obj, PyObject *name, Args... args)
{
    std::array<PyObject *, sizeof...(Args) + 1> vec{obj, args...};
    return Ref::require(PyObject_VectorcallMethod(
        name, vec.data(), (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

inline Ref getattr(PyObject *obj, PyObject *name)
{
    return Ref::require(PyObject_GetAttr(obj, name));
}

inline bool truthy(PyObject *o) { return require(PyObject_IsTrue(o)) != 0; }

// The truth of `a <op> b` as `if a <op> b:` takes it: the rich comparison,
// then the truth test of its result. There is no identity shortcut, unlike
// PyObject_RichCompareBool: an object that is not equal to itself (a NaN, a
// host's own __eq__) compares as it says, also with itself. Only list
// membership (`x in list`) tries identity first; the engine's one membership
// test compares with fresh ints of its own, which nothing else can be.
inline bool compare(PyObject *a, PyObject *b, int op)
{
    Ref result = Ref::require(PyObject_RichCompare(a, b, op));
    return truthy(result.get());
}

inline Ref item(PyObject *seq, Py_ssize_t i)
{
    Ref index = integer(i);
    return Ref::require(PyObject_GetItem(seq, index.get()));
}

// `for item in iterable: body(item)`, each item held for its turn; an error
// of the iteration itself ends the loop as the runtime's for statement does.
template <class Body>
void for_each_item(PyObject *iterable, Body &&body)
{
    Ref it = Ref::require(PyObject_GetIter(iterable));
    while (Ref next = Ref::steal(PyIter_Next(it.get()))) {
        body(next.get());
    }
    if (PyErr_Occurred()) {
        throw_error();
    }
}

// print(text) through `print`, the print function bound where the caller
// finds it.
inline void print_line(const Ref &print, PyObject *line) { call(print.get(), line); }
inline void print_line(const Ref &print, const char *line)
{
    Ref made = text(line);
    call(print.get(), made.get());
}

// An interned text kept for the lifetime of a module state.
inline Ref interned(const char *s) { return Ref::require(PyUnicode_InternFromString(s)); }

}  // namespace qpy
