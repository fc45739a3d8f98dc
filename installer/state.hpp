// The installer module's state: the runtime modules its operations go
// through and the interned names they call. One struct, reached through one
// accessor; every field is visited and cleared.
#pragma once

#include "call.hpp"
#include "module_state.hpp"
#include "pyref.hpp"

namespace quillon::installer {

// Source name shown in the traceback entry of an error leaving a function.
inline constexpr const char *kSourceName = "Add_strategy_Quillon";

struct InstallerState {
    // The builtins of the importing runtime: `open` and `print` are looked up
    // there at every use, so a host that replaces them is heard.
    qpy::Ref builtins;
    qpy::Ref os, os_path, tempfile;

    // Interned names.
    qpy::Ref s_open, s_print, s_readlines, s_write, s_close, s_realpath, s_dirname, s_abspath,
        s_join, s_mkstemp, s_stat, s_st_mode, s_st_nlink, s_chmod, s_replace, s_unlink,
        s_filename, s_filename2;
    // ("dir",): the keyword names of the temporary file's call.
    qpy::Ref kw_dir;
    // Mode texts, and the empty text that joins a file's lines.
    qpy::Ref s_r, s_w, s_a, s_empty;

    template <class F>
    void for_each_ref(F &&f)
    {
        for (qpy::Ref *ref :
             {&builtins, &os, &os_path, &tempfile, &s_open, &s_print, &s_readlines, &s_write,
              &s_close, &s_realpath, &s_dirname, &s_abspath, &s_join, &s_mkstemp, &s_stat,
              &s_st_mode, &s_st_nlink, &s_chmod, &s_replace, &s_unlink, &s_filename,
              &s_filename2, &kw_dir, &s_r, &s_w, &s_a, &s_empty}) {
            f(*ref);
        }
    }

    int traverse(visitproc visit, void *arg) { return qpy::visit_refs(*this, visit, arg); }
    void clear() noexcept { qpy::clear_refs(*this); }

    // Interned names and the runtime modules; the exec step calls it first.
    void init();

    // The builtin bound to `name` now; NameError when none is.
    qpy::Ref builtin(PyObject *name) const;
};

inline qpy::Ref InstallerState::builtin(PyObject *name) const
{
    PyObject *found = PyDict_GetItemWithError(builtins.get(), name);
    if (found == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        }
        qpy::throw_error();
    }
    // Held for the call: the callee may rebind the name meanwhile.
    return qpy::Ref::borrow(found);
}

inline InstallerState &state_of(PyObject *module)
{
    return *static_cast<InstallerState *>(PyModule_GetState(module));
}

}  // namespace quillon::installer
