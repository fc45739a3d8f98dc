// Names that a module's functions look up at every use: first in the module's
// own namespace, then in the builtins. A host may rebind any of them after
// import and the next use must see the new object.
//
// A fresh dictionary look-up per use is cheap but not free in loops that run
// millions of times, so each NameSlot remembers its last answer together with
// a process-wide epoch. A dict watcher on the module dictionary and on the
// builtins dictionary bumps the epoch at every change of either, which makes
// a remembered answer exactly what a fresh look-up would give while the epoch
// is unchanged. Without a watcher (the interpreter has none left to give) the
// slot simply looks up every time.
#pragma once

#include "pyref.hpp"

#include <cstdint>

namespace qpy {

namespace detail {
inline std::uint64_t namespace_epoch = 1;
inline int namespace_watcher = -1;  // -1: not yet added; -2: unavailable

inline int on_namespace_change(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *)
{
    ++namespace_epoch;
    return 0;
}
}  // namespace detail

// Starts watching `dict`; any later change of it invalidates every NameSlot.
inline void watch_namespace(PyObject *dict)
{
    if (detail::namespace_watcher == -1) {
        detail::namespace_watcher = PyDict_AddWatcher(detail::on_namespace_change);
        if (detail::namespace_watcher < 0) {
            PyErr_Clear();
            detail::namespace_watcher = -2;
        }
    }
    if (detail::namespace_watcher >= 0) {
        require(PyDict_Watch(detail::namespace_watcher, dict));
    }
    ++detail::namespace_epoch;
}

inline void unwatch_namespace(PyObject *dict) noexcept
{
    if (detail::namespace_watcher >= 0 && dict != nullptr) {
        if (PyDict_Unwatch(detail::namespace_watcher, dict) < 0) {
            PyErr_Clear();
        }
    }
    ++detail::namespace_epoch;
}

inline bool namespace_cache_enabled() { return detail::namespace_watcher >= 0; }

class NameSlot {
  public:
    void init(const char *name)
    {
        name_ = Ref::require(PyUnicode_InternFromString(name));
        forget();
    }

    PyObject *name() const { return name_.get(); }

    // The object the name is bound to now (borrowed; valid until the next
    // change of either dictionary). NameError when neither binds it.
    PyObject *get(PyObject *module_dict, PyObject *builtins)
    {
        if (epoch_ == detail::namespace_epoch && namespace_cache_enabled()) {
            return value_.get();
        }
        PyObject *found = PyDict_GetItemWithError(module_dict, name_.get());
        if (found == nullptr && !PyErr_Occurred()) {
            found = PyDict_GetItemWithError(builtins, name_.get());
        }
        if (found == nullptr) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", name_.get());
            }
            throw_error();
        }
        value_ = Ref::borrow(found);
        epoch_ = detail::namespace_epoch;
        return found;
    }

    void forget() noexcept
    {
        value_.reset();
        epoch_ = 0;
    }

    int traverse(visitproc visit, void *arg) const
    {
        Py_VISIT(name_.get());
        Py_VISIT(value_.get());
        return 0;
    }

    void clear() noexcept
    {
        forget();
        name_.reset();
    }

  private:
    Ref name_;
    Ref value_;
    std::uint64_t epoch_ = 0;
};

}  // namespace qpy
