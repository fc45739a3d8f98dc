// The installer module's state: the runtime modules its operations go
// through and the interned names they call. One struct, reached through one
// accessor; every field is visited and cleared.
#pragma once

#include "common/call.hpp"
#include "common/field_table.hpp"
#include "common/module_state.hpp"
#include "common/pyref.hpp"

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
        s_join, s_mkstemp, s_stat, s_st_mode, s_st_nlink, s_chmod, s_replace, s_unlink, s_filename,
        s_filename2, s_encoding, s_errors;
    // ("dir",): the keyword names of the temporary file's call.
    qpy::Ref kw_dir;
    // Mode texts, and the empty text that joins a file's lines.
    qpy::Ref s_r, s_w, s_a, s_empty;

    template <class F>
    void for_each_ref(F &&f);

    int traverse(visitproc visit, void *arg) { return qpy::visit_refs(*this, visit, arg); }
    void clear() noexcept { qpy::clear_refs(*this); }

    // The builtin bound to `name` now, held by the caller; NameError when
    // none is.
    qpy::Ref builtin(PyObject *name) const { return qpy::find_name(nullptr, builtins.get(), name); }
};

using Fields = qpy::Field<InstallerState>;

// What each field holds; the exec step makes the external ones itself.
inline constexpr Fields kInstallerFields[] = {
    Fields{&InstallerState::builtins},
    Fields{&InstallerState::os},
    Fields{&InstallerState::os_path},
    Fields{&InstallerState::tempfile},
    {&InstallerState::s_open, "open"},
    {&InstallerState::s_print, "print"},
    {&InstallerState::s_readlines, "readlines"},
    {&InstallerState::s_write, "write"},
    {&InstallerState::s_close, "close"},
    {&InstallerState::s_realpath, "realpath"},
    {&InstallerState::s_dirname, "dirname"},
    {&InstallerState::s_abspath, "abspath"},
    {&InstallerState::s_join, "join"},
    {&InstallerState::s_mkstemp, "mkstemp"},
    {&InstallerState::s_stat, "stat"},
    {&InstallerState::s_st_mode, "st_mode"},
    {&InstallerState::s_st_nlink, "st_nlink"},
    {&InstallerState::s_chmod, "chmod"},
    {&InstallerState::s_replace, "replace"},
    {&InstallerState::s_unlink, "unlink"},
    {&InstallerState::s_filename, "filename"},
    {&InstallerState::s_filename2, "filename2"},
    {&InstallerState::s_encoding, "encoding"},
    {&InstallerState::s_errors, "errors"},
    Fields::keyword(&InstallerState::kw_dir, "dir"),
    {&InstallerState::s_r, "r"},
    {&InstallerState::s_w, "w"},
    {&InstallerState::s_a, "a"},
    {&InstallerState::s_empty, ""},
};
static_assert(qpy::covers<InstallerState, qpy::Ref>(kInstallerFields), "one entry per field");

template <class F>
void InstallerState::for_each_ref(F &&f)
{
    qpy::for_each_field(*this, kInstallerFields, f);
}

inline InstallerState &state_of(PyObject *module)
{
    return *static_cast<InstallerState *>(PyModule_GetState(module));
}

}  // namespace quillon::installer
