// Small helpers for calling into the runtime and building its objects, all
// throwing PyErrOccurred on failure so that callers read as straight code.
#pragma once

#include "pyref.hpp"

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
    return Ref::require(PyObject_Vectorcall(callable, vec.data() + 1,
                                            sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                            nullptr));
}

template <class... Args>
Ref call_kw(PyObject *callable, PyObject *kwnames, Args... args)
{
    std::array<PyObject *, sizeof...(Args) + 1> vec{nullptr, args...};
    const auto nkw = static_cast<size_t>(PyTuple_GET_SIZE(kwnames));
    return Ref::require(PyObject_Vectorcall(
        callable, vec.data() + 1, (sizeof...(Args) - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET,
        kwnames));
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

inline bool compare(PyObject *a, PyObject *b, int op)
{
    return require(PyObject_RichCompareBool(a, b, op)) != 0;
}

inline Ref item(PyObject *seq, Py_ssize_t i)
{
    Ref index = integer(i);
    return Ref::require(PyObject_GetItem(seq, index.get()));
}

// An interned text kept for the lifetime of a module state.
inline Ref interned(const char *s) { return Ref::require(PyUnicode_InternFromString(s)); }

}  // namespace qpy
