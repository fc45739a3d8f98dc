// Building a module: binding its imports and functions, and the m_traverse,
// m_clear and m_free slots of a module whose state is a C++
// struct, constructed in place by the module's exec step (the runtime hands
// out zeroed memory, which is a valid empty state for our structs before
// then). The struct provides
//     int traverse(visitproc visit, void *arg);  // visit every owned object
//     void clear() noexcept;                     // drop every owned object
// and usually gets both from a for_each_ref() through visit_refs/clear_refs.
#pragma once

#include "common/pyref.hpp"

namespace qpy {

// A METH_FASTCALL or METH_O function as the method table stores it.
template <class F>
PyCFunction as_cfunction(F *f)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Imports `name` absolutely and binds it under the same name; returns it.
inline Ref bind_import(PyObject *module, const char *name)
{
    Ref imported = Ref::require(PyImport_ImportModule(name));
    require(PyModule_AddObjectRef(module, name, imported.get()));
    return imported;
}

// Creates the function of `def` owned by `module`, binds it under its name
// and returns it.
inline Ref bind_function(PyObject *module, PyMethodDef &def)
{
    Ref module_name = Ref::require(PyModule_GetNameObject(module));
    Ref fn = Ref::require(PyCFunction_NewEx(&def, module, module_name.get()));
    require(PyModule_AddObjectRef(module, def.ml_name, fn.get()));
    return fn;
}

// Visits every Ref that `st.for_each_ref(f)` hands to f.
template <class State>
int visit_refs(State &st, visitproc visit, void *arg)
{
    int rc = 0;
    st.for_each_ref([&](const Ref &ref) {
        if (rc == 0 && ref) {
            rc = visit(ref.get(), arg);
        }
    });
    return rc;
}

template <class State>
void clear_refs(State &st) noexcept
{
    st.for_each_ref([](Ref &ref) { ref.reset(); });
}

template <class State>
int traverse_state(PyObject *module, visitproc visit, void *arg)
{
    auto *st = static_cast<State *>(PyModule_GetState(module));
    return st != nullptr ? st->traverse(visit, arg) : 0;
}

template <class State>
int clear_state(PyObject *module)
{
    if (auto *st = static_cast<State *>(PyModule_GetState(module))) {
        st->clear();
    }
    return 0;
}

template <class State>
void free_state(void *module)
{
    if (auto *st = static_cast<State *>(PyModule_GetState(static_cast<PyObject *>(module)))) {
        st->clear();
        st->~State();
    }
}

}  // namespace qpy
