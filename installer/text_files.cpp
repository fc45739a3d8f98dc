// Reading and atomically rewriting the host's UI files through the runtime's
// `open`, `os` and `tempfile`.
#include "text_files.hpp"

namespace quillon::installer {
namespace {

using qpy::Ref;

// Runs `body`; when it fails, runs `cleanup` and fails with body's error, not
// with anything cleanup raises.
template <class Body, class Cleanup>
Ref or_else(Body &&body, Cleanup &&cleanup)
{
    try {
        return body();
    }
    catch (...) {
        qpy::translate_current_exception();
    }
    PyObject *raised = PyErr_GetRaisedException();
    try {
        cleanup();
    }
    catch (...) {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(raised);
    qpy::throw_error();
}

// Runs `body` on an open file and closes it whatever happens.
template <class Body>
Ref with_file(InstallerState &st, PyObject *file, Body &&body)
{
    auto close = [&] { qpy::call_method(file, st.s_close.get()); };
    Ref result = or_else(body, close);
    close();
    return result;
}

Ref os_call(InstallerState &st, PyObject *name, PyObject *a, PyObject *b = nullptr)
{
    Ref fn = qpy::getattr(st.os.get(), name);
    return b != nullptr ? qpy::call(fn.get(), a, b) : qpy::call(fn.get(), a);
}

Ref path_call(InstallerState &st, PyObject *name, PyObject *a)
{
    Ref fn = qpy::getattr(st.os_path.get(), name);
    return qpy::call(fn.get(), a);
}

}  // namespace

Ref read_lines(InstallerState &st, PyObject *path)
{
    Ref file = qpy::call(st.builtin(st.s_open.get()).get(), path, st.s_r.get());
    return with_file(st, file.get(),
                     [&] { return qpy::call_method(file.get(), st.s_readlines.get()); });
}

void rewrite_lines(InstallerState &st, PyObject *path, PyObject *lines)
{
    // Through a link, the file it points to is the one rewritten.
    Ref target = path_call(st, st.s_realpath.get(), path);

    // Replacing a file needs only a writable folder; opening it for writing as
    // a plain rewrite would is what decides whether it may change. Appending
    // nothing leaves it as it is.
    {
        Ref probe = qpy::call(st.builtin(st.s_open.get()).get(), target.get(), st.s_a.get());
        qpy::call_method(probe.get(), st.s_close.get());
    }
    Ref status = os_call(st, st.s_stat.get(), target.get());
    Ref st_mode = qpy::getattr(status.get(), st.s_st_mode.get());
    const long mode_bits = PyLong_AsLong(st_mode.get());
    if (mode_bits == -1 && PyErr_Occurred()) {
        qpy::throw_error();
    }
    Ref permissions = qpy::integer(mode_bits & 07777);

    Ref folder = path_call(st, st.s_dirname.get(), target.get());
    Ref mkstemp = qpy::getattr(st.tempfile.get(), st.s_mkstemp.get());
    Ref made = qpy::call_kw(mkstemp.get(), st.kw_dir.get(), folder.get());
    Ref fd = qpy::item(made.get(), 0);
    Ref temp_path = qpy::item(made.get(), 1);

    or_else(
        [&] {
            Ref file = or_else(
                [&] {
                    return qpy::call(st.builtin(st.s_open.get()).get(), fd.get(), st.s_w.get());
                },
                [&] { os_call(st, st.s_close.get(), fd.get()); });
            with_file(st, file.get(),
                      [&] { return qpy::call_method(file.get(), st.s_writelines.get(), lines); });
            os_call(st, st.s_chmod.get(), temp_path.get(), permissions.get());
            return os_call(st, st.s_replace.get(), temp_path.get(), target.get());
        },
        [&] { os_call(st, st.s_unlink.get(), temp_path.get()); });
}

}  // namespace quillon::installer
