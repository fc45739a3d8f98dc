// The settings step of a live run: take the form the host saved to its
// settings file, leave the file empty, and wait for the host when there was
// nothing to take. The file's size is the only handshake with the host.
#include "engine/live_run.hpp"

namespace quillon {

qpy::Ref LiveRun::settings_step()
{
    qpy::Ref appdata = qpy::call_method(bound(st_.os).get(), n_.s_getenv.get(), n_.t_appdata.get());
    auto join = [&](PyObject *head, PyObject *tail) {
        qpy::Ref path = qpy::getattr(bound(st_.os).get(), st_.s_path.get());
        return qpy::call_method(path.get(), n_.s_join.get(), head, tail);
    };
    qpy::Ref folder = join(appdata.get(), n_.t_settings_folder.get());
    {
        qpy::Ref makedirs = qpy::getattr(bound(st_.os).get(), n_.s_makedirs.get());
        qpy::call_kw(makedirs.get(), n_.kw_exist_ok.get(), folder.get(), Py_True);
    }
    qpy::Ref file_path = join(folder.get(), n_.t_settings_file.get());

    auto read = [&] { return qpy::call(bound(st_.read_data_from_file).get(), file_path.get()); };
    qpy::Ref data = read();
    // Emptied whatever was found: the next run then waits for a fresh save.
    {
        qpy::Ref file = qpy::call(bound(st_.open).get(), file_path.get(), st_.s_w.get());
        qpy::call_method(file.get(), st_.s_close.get());
    }
    while (data.get() == Py_None) {
        qpy::require(PyErr_CheckSignals());
        data = read();
    }

    qpy::Ref raw = qpy::call(bound(st_.process_data).get(), data.get());
    auto raw_at = [&](Py_ssize_t position) { return qpy::item(raw.get(), position); };
    auto to_int = [](const qpy::Ref &v) { return qpy::Ref::require(PyNumber_Long(v.get())); };
    // The form leaves an optional value blank in several ways.
    auto is_unset = [&](PyObject *v) {
        return v == Py_None || qpy::compare(v, Py_False, Py_EQ) ||
               qpy::compare(v, n_.t_blank.get(), Py_EQ) || qpy::compare(v, n_.t_empty.get(), Py_EQ);
    };
    auto optional_int = [&](Py_ssize_t position, const qpy::Ref &fallback) {
        qpy::Ref v = raw_at(position);
        return is_unset(v.get()) ? fallback : to_int(v);
    };

    // Record order is conversion order, so the first bad field is reported.
    qpy::Ref fields[8];
    fields[0] = raw_at(0);
    fields[1] = to_int(raw_at(1));
    fields[2] = to_int(raw_at(2));
    fields[3] = optional_int(3, n_.n_no_change);
    fields[4] = raw_at(4);
    fields[5] = optional_int(5, fields[1]);
    fields[6] = optional_int(6, fields[2]);
    fields[7] = raw_at(7);

    qpy::Ref record = qpy::Ref::require(PyList_New(8));
    for (Py_ssize_t i = 0; i < 8; ++i) {
        PyList_SET_ITEM(record.get(), i, fields[i].release());  // steals
    }
    return record;
}

}  // namespace quillon
