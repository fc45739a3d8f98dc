// Argument parsing for METH_FASTCALL|METH_KEYWORDS functions whose parameters
// are all required and may be given by position or by keyword. Every check
// runs before the function does any work, and every failure is the runtime's
// TypeError naming the function.
#pragma once

#include "common/pyref.hpp"

#include <array>
#include <cstddef>

namespace qpy {

template <std::size_t N>
struct Signature {
    const char *function;
    std::array<const char *, N> params;
};

template <class... Names>
constexpr auto signature(const char *function, Names... names)
{
    return Signature<sizeof...(Names)>{function, {names...}};
}

// Fills the result with borrowed pointers into args, in parameter order.
template <std::size_t N>
std::array<PyObject *, N> parse_args(const Signature<N> &sig, PyObject *const *args,
                                     Py_ssize_t nargs, PyObject *kwnames)
{
    std::array<PyObject *, N> out{};
    if (nargs > static_cast<Py_ssize_t>(N)) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given",
                     sig.function, N, nargs);
        throw_error();
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        out[static_cast<std::size_t>(i)] = args[i];
    }
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
            throw_error();
        }
        std::size_t slot = N;
        for (std::size_t p = 0; p < N; ++p) {
            if (PyUnicode_CompareWithASCIIString(key, sig.params[p]) == 0) {
                slot = p;
                break;
            }
        }
        if (slot == N) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                         sig.function, key);
            throw_error();
        }
        if (out[slot] != nullptr) {
            if (static_cast<Py_ssize_t>(slot) < nargs) {
                PyErr_Format(PyExc_TypeError,
                             "argument for %s() given by name ('%s') and position (%zu)",
                             sig.function, sig.params[slot], slot + 1);
            }
            else {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                             sig.function, sig.params[slot]);
            }
            throw_error();
        }
        out[slot] = args[nargs + k];
    }
    for (std::size_t p = 0; p < N; ++p) {
        if (out[p] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                         sig.function, sig.params[p], p + 1);
            throw_error();
        }
    }
    return out;
}

}  // namespace qpy
