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

#include "common/pyref.hpp"

#include <cstdint>
#include <utility>

namespace qpy {

namespace detail {
inline std::uint64_t namespace_epoch = 1;
inline int namespace_watcher = -1;  // -1: not yet added; -2: unavailable

inline int on_namespace_change(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *)
{
    ++namespace_epoch;
    return 0;
}

// The same for the dictionaries of modules whose attributes are remembered.
inline std::uint64_t attribute_epoch = 1;
inline int attribute_watcher = -1;

inline int on_attribute_change(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *)
{
    ++attribute_epoch;
    return 0;
}

// Adds the watcher once; false when the interpreter has none left to give.
inline bool have_watcher(int &id, PyDict_WatchCallback callback)
{
    if (id == -1) {
        id = PyDict_AddWatcher(callback);
        if (id < 0) {
            PyErr_Clear();
            id = -2;
        }
    }
    return id >= 0;
}
}  // namespace detail

// Starts watching `dict`; any later change of it invalidates every NameSlot.
inline void watch_namespace(PyObject *dict)
{
    if (detail::have_watcher(detail::namespace_watcher, detail::on_namespace_change)) {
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

// `name` as a function body finds it: in `module_dict`, else in `builtins`
// (either may be null to skip it). The answer is owned by the caller;
// NameError when neither binds the name.
inline Ref find_name(PyObject *module_dict, PyObject *builtins, PyObject *name)
{
    PyObject *found = nullptr;
    for (PyObject *dict : {module_dict, builtins}) {
        if (dict != nullptr && found == nullptr) {
            found = PyDict_GetItemWithError(dict, name);  // borrowed
            if (found == nullptr && PyErr_Occurred()) {
                throw_error();
            }
        }
    }
    if (found == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw_error();
    }
    return Ref::borrow(found);
}

inline Ref find_name(PyObject *module_dict, PyObject *builtins, const char *name)
{
    Ref key = Ref::require(PyUnicode_InternFromString(name));
    return find_name(module_dict, builtins, key.get());
}

inline bool namespace_cache_enabled() { return detail::namespace_watcher >= 0; }

// Both epochs at one moment: equal readings mean that no watched dictionary
// (a namespace, the builtins, a module whose attributes are remembered)
// changed in between.
struct WatchEpochs {
    std::uint64_t names = 0, attributes = 0;

    friend bool operator==(const WatchEpochs &a, const WatchEpochs &b)
    {
        return a.names == b.names && a.attributes == b.attributes;
    }
    friend bool operator!=(const WatchEpochs &a, const WatchEpochs &b) { return !(a == b); }
};

inline WatchEpochs watch_epochs() { return {detail::namespace_epoch, detail::attribute_epoch}; }

class NameSlot {
  public:
    void init(const char *name)
    {
        name_ = Ref::require(PyUnicode_InternFromString(name));
        forget();
    }

    PyObject *name() const { return name_.get(); }

    // The object the name is bound to now, owned by the caller: the slot's
    // own reference can be dropped by any Python code the caller runs.
    // NameError when neither dictionary binds it.
    Ref get(PyObject *module_dict, PyObject *builtins)
    {
        if (epoch_ == detail::namespace_epoch && namespace_cache_enabled()) {
            return value_;
        }
        return refresh(module_dict, builtins);
    }

    // True while the name is bound to `object` (a pointer comparison only:
    // nothing is handed out, so nothing needs holding).
    bool is(const PyObject *object, PyObject *module_dict, PyObject *builtins)
    {
        if (epoch_ == detail::namespace_epoch && namespace_cache_enabled()) {
            return value_.get() == object;
        }
        return refresh(module_dict, builtins).get() == object;
    }

    void forget() noexcept
    {
        epoch_ = 0;
        Ref old = std::exchange(value_, Ref());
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
    // Out of line: the remembered answer above is the path that runs in loops.
    [[gnu::noinline]] Ref refresh(PyObject *module_dict, PyObject *builtins)
    {
        // Read before the look-up, which can run code (a key's __eq__) that
        // rebinds the name: the answer then goes stale with a stale epoch.
        const std::uint64_t epoch = detail::namespace_epoch;
        Ref answer = find_name(module_dict, builtins, name_.get());
        // The old answer is released only after the new one and its epoch
        // are stored: releasing it can run code that calls us again.
        Ref old = std::exchange(value_, answer);
        epoch_ = epoch;
        old.reset();
        return answer;
    }

    Ref name_;
    Ref value_;
    std::uint64_t epoch_ = 0;
};

// `owner.name` for an attribute read at every use, such as
// Percentages.spin_wheel at every spin. While `owner` is a plain module (not
// a subclass instance) whose dictionary binds the name, the attribute is that
// dictionary entry: the module type itself defines no such attribute. The
// entry is remembered under a watcher on the module's dictionary, so any
// change of it is seen at the next use. Anything else (another type, a name
// served by a module __getattr__) is a plain attribute look-up every time.
class AttributeSlot {
  public:
    Ref get(PyObject *owner, PyObject *name)
    {
        if (remembers(owner)) {
            return value_;
        }
        return refresh(owner, name);
    }

    // Whether get(owner, ...) answers from the watched dictionary entry,
    // which stays the answer until the attribute epoch moves.
    bool remembers(const PyObject *owner) const
    {
        return owner == owner_.get() && epoch_ == detail::attribute_epoch &&
               PyModule_CheckExact(owner);
    }

    int traverse(visitproc visit, void *arg) const
    {
        Py_VISIT(owner_.get());
        Py_VISIT(value_.get());
        return 0;
    }

    void clear() noexcept
    {
        epoch_ = 0;
        Ref old_owner = std::exchange(owner_, Ref());
        Ref old_value = std::exchange(value_, Ref());
    }

  private:
    [[gnu::noinline]] Ref refresh(PyObject *owner, PyObject *name)
    {
        if (!PyModule_CheckExact(owner) ||
            !detail::have_watcher(detail::attribute_watcher, detail::on_attribute_change)) {
            return Ref::require(PyObject_GetAttr(owner, name));
        }
        PyObject *dict = PyModule_GetDict(owner);  // borrowed from the module
        // Watched, and the epoch read, before the look-up: it can run code
        // that changes the dictionary, which must then count as a change.
        require(PyDict_Watch(detail::attribute_watcher, dict));
        const std::uint64_t epoch = detail::attribute_epoch;
        PyObject *found = PyDict_GetItemWithError(dict, name);
        if (found == nullptr) {
            if (PyErr_Occurred()) {
                throw_error();
            }
            return Ref::require(PyObject_GetAttr(owner, name));
        }
        Ref answer = Ref::borrow(found);
        // Stored before the old values are released, which can run code.
        Ref old_owner = std::exchange(owner_, Ref::borrow(owner));
        Ref old_value = std::exchange(value_, answer);
        epoch_ = epoch;
        old_owner.reset();
        old_value.reset();
        return answer;
    }

    Ref owner_;
    Ref value_;
    std::uint64_t epoch_ = 0;
};

}  // namespace qpy
