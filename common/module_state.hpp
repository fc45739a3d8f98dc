// The m_traverse, m_clear and m_free slots of a module whose state is a C++
// struct, constructed in place by the module's exec step (the runtime hands
// out zeroed memory, which is a valid empty state for our structs before
// then). The struct provides
//     int traverse(visitproc visit, void *arg);  // visit every owned object
//     void clear() noexcept;                     // drop every owned object
// and usually gets both from a for_each_ref() through visit_refs/clear_refs.
#pragma once

#include "pyref.hpp"

namespace qpy {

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
