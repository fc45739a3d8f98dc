// Argument parsing for METH_FASTCALL|METH_KEYWORDS functions whose parameters
// are all required and may be given by position or by keyword, and whose
// keyword-only options are declared in a table. Every check runs before the
// function does any work, and every failure is the runtime's TypeError naming
// the function.
#pragma once

#include "common/pyref.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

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

// One keyword-only option of a function, as Argument Clinic declares
// `*, name: T = default`: made by keyword(name, &Options::field, reader,
// default), where `reader(value, function, name)` gives the field's value for
// a given object (or throws with the error set). A function's options are one
// table of these.
template <class Options>
struct Keyword {
    const char *name;
    std::function<void(Options &, PyObject *value, const char *function)> read;
    std::function<void(Options &)> set_default;
};

template <class Options, class T, class Reader, class Default>
Keyword<Options> keyword(const char *name, T Options::*field, Reader reader, Default fallback)
{
    return Keyword<Options>{
        name,
        [name, field, reader](Options &opt, PyObject *value, const char *function) {
            opt.*field = reader(value, function, name);
        },
        [field, fallback](Options &opt) { opt.*field = T(fallback); }};
}

// Sets every option of `table` to its default, then reads those given among
// the keywords, in the order given, and leaves everything else (in `rest`,
// the positional arguments first) to parse_args; returns the names of the
// rest (null when there are no keywords).
template <class Options, std::size_t N>
Ref take_keywords(const char *function, const Keyword<Options> (&table)[N], Options &opt,
                  PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                  std::vector<PyObject *> &rest)
{
    for (const Keyword<Options> &k : table) {
        k.set_default(opt);
    }
    rest.assign(args, args + nargs);
    if (kwnames == nullptr) {
        return Ref();
    }
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    Ref names = Ref::require(PyList_New(0));
    std::array<bool, N> seen{};
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t which = N;
        for (std::size_t i = 0; PyUnicode_Check(key) && i < N; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, table[i].name) == 0) {
                which = i;
            }
        }
        if (which == N) {
            require(PyList_Append(names.get(), key));
            rest.push_back(args[nargs + k]);
        }
        else if (!seen[which]) {
            seen[which] = true;
            table[which].read(opt, args[nargs + k], function);
        }
    }
    return Ref::require(PyList_AsTuple(names.get()));
}

}  // namespace qpy
