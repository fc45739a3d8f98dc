// Reading and rewriting the host's UI files through the runtime's `open`, `os`
// and `tempfile`: atomically where the folder allows it, else in place.
#include "installer/text_files.hpp"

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
    catch (const qpy::ThreadExit &) {
        throw;
    }
    catch (...) {
        qpy::translate_current_exception();
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    try {
        cleanup();
    }
    catch (const qpy::ThreadExit &) {
        throw;
    }
    catch (...) {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(raised.release());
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

long status_field(PyObject *status, PyObject *name)
{
    Ref field = qpy::getattr(status, name);
    const long value = PyLong_AsLong(field.get());
    if (value == -1 && PyErr_Occurred()) {
        qpy::throw_error();
    }
    return value;
}

// A C text of a file's `encoding` or `errors`, or null (the codecs' own
// default) where the file gives none. Valid while `value` lives.
const char *codec_name(PyObject *value)
{
    if (value == Py_None) {
        return nullptr;
    }
    const char *name = PyUnicode_AsUTF8(value);
    if (name == nullptr) {
        qpy::throw_error();
    }
    return name;
}

// The file rewritten as a plain rewrite does it:
//     with open(path, "w") as f: f.write(text)
// but only once the whole text is known to encode as that file will encode
// it, with the encoding and error handler of `opened` (the same file as the
// runtime's `open` gave it for appending): opening it for writing empties it,
// and a write that then failed would leave it empty.
void write_in_place(InstallerState &st, PyObject *path, PyObject *opened, PyObject *text)
{
    {
        Ref encoding = qpy::getattr(opened, st.s_encoding.get());
        Ref errors = qpy::getattr(opened, st.s_errors.get());
        Ref encoded = Ref::require(
            PyUnicode_AsEncodedString(text, codec_name(encoding.get()), codec_name(errors.get())));
    }
    Ref file = qpy::call(st.builtin(st.s_open.get()).get(), path, st.s_w.get());
    with_file(st, file.get(), [&] { return qpy::call_method(file.get(), st.s_write.get(), text); });
}

// The text goes to a temporary file beside `target`, which then takes its
// place with its permission bits. False, with nothing left behind, when the
// folder refuses: no new file may be made in it, or (a shared folder with
// the sticky bit) the file may not be replaced. Any other error names the
// host's file, as the user knows it, rather than a temporary one.
bool replaced_through_temporary(InstallerState &st, PyObject *path, PyObject *target,
                                long permission_bits, PyObject *text)
{
    try {
        Ref permissions = qpy::integer(permission_bits);
        Ref folder = path_call(st, st.s_dirname.get(), target);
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
                          [&] { return qpy::call_method(file.get(), st.s_write.get(), text); });
                os_call(st, st.s_chmod.get(), temp_path.get(), permissions.get());
                return os_call(st, st.s_replace.get(), temp_path.get(), target);
            },
            [&] { os_call(st, st.s_unlink.get(), temp_path.get()); });
        return true;
    }
    catch (const qpy::ThreadExit &) {
        throw;
    }
    catch (...) {
        qpy::translate_current_exception();
    }
    if (PyErr_ExceptionMatches(PyExc_PermissionError)) {
        PyErr_Clear();
        return false;
    }
    if (PyErr_ExceptionMatches(PyExc_OSError)) {
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        Ref named = qpy::getattr(raised.get(), st.s_filename.get());
        if (named.get() != Py_None) {
            // "[Errno 28] No space left on device: '<the host file>'"
            qpy::require(PyObject_SetAttr(raised.get(), st.s_filename.get(), path));
            qpy::require(PyObject_DelAttr(raised.get(), st.s_filename2.get()));
        }
        PyErr_SetRaisedException(raised.release());
    }
    qpy::throw_error();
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
    // The whole text first: once a file rewritten in place stands empty,
    // only the write itself is left to fail.
    Ref text = Ref::require(PyUnicode_Join(st.s_empty.get(), lines));

    // Opening the file for writing as a plain rewrite would is what decides
    // whether it may change; replacing it needs only a writable folder.
    // Appending nothing leaves it as it is; the file object, closed, still
    // tells how an in-place rewrite would encode the text.
    Ref probe = qpy::call(st.builtin(st.s_open.get()).get(), path, st.s_a.get());
    qpy::call_method(probe.get(), st.s_close.get());

    // Through a link, the file it points to is the one rewritten.
    Ref target = path_call(st, st.s_realpath.get(), path);
    Ref status = os_call(st, st.s_stat.get(), target.get());
    // A replaced file would part from its other hard links, which would keep
    // the old text.
    const bool shared = status_field(status.get(), st.s_st_nlink.get()) > 1;
    const long permission_bits = status_field(status.get(), st.s_st_mode.get()) & 07777;
    if (shared ||
        !replaced_through_temporary(st, path, target.get(), permission_bits, text.get())) {
        write_in_place(st, path, probe.get(), text.get());
    }
}

}  // namespace quillon::installer
