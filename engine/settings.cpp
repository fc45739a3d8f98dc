// Settings functions: read_data_from_file, process_data and
// get_roulette_numbers.
#include "common/args.hpp"
#include "engine/engine_state.hpp"
#include "engine/functions.hpp"
#include "engine/runtime_ops.hpp"

#include <array>

namespace quillon {
namespace {

using qpy::Ref;

// json.load(file), then file.close(), also when parsing fails.
Ref load_and_close(EngineState &st, PyObject *file)
{
    Ref json = st.lookup(st.json);
    Ref load = qpy::getattr(json.get(), st.s_load.get());
    Ref value = Ref::steal(PyObject_Vectorcall(load.get(), &file, 1, nullptr));
    if (!value) {
        // Close while the parse error is the one being handled, so that an
        // error of close is chained to it as a with-statement chains it.
        Ref parse_error = Ref::steal(PyErr_GetRaisedException());
        Ref outer = Ref::steal(PyErr_GetHandledException());
        PyErr_SetHandledException(parse_error.get());
        Ref closed = Ref::steal(PyObject_CallMethodNoArgs(file, st.s_close.get()));
        PyErr_SetHandledException(outer.get());
        if (closed) {
            PyErr_SetRaisedException(parse_error.release());  // steals
        }
        qpy::throw_error();
    }
    qpy::call_method(file, st.s_close.get());
    return value;
}

Ref read_data(EngineState &st, PyObject *file_path)
{
    Ref size;
    {
        Ref os = st.lookup(st.os);
        Ref path = qpy::getattr(os.get(), st.s_path.get());
        Ref getsize = qpy::getattr(path.get(), st.s_getsize.get());
        size = qpy::call(getsize.get(), file_path);
    }
    Ref zero = qpy::integer(0);
    if (qpy::compare(size.get(), zero.get(), Py_EQ)) {
        return Ref::borrow(Py_None);
    }
    Ref open = st.lookup(st.open);
    Ref file = qpy::call(open.get(), file_path, st.s_r.get());
    return load_and_close(st, file.get());
}

Ref lookup_key(EngineState &st, PyObject *data, const Ref &key)
{
    return qpy::call_method(data, st.s_get.get(), key.get());
}

// The option of one side and the two indexes its value selects.
std::array<Ref, 3> read_side(EngineState &st, PyObject *data, const PairKeys &side)
{
    Ref option = lookup_key(st, data, side.option);
    const bool dozens = qpy::compare(option.get(), side.dozens_text.get(), Py_EQ);
    Ref first = lookup_key(st, data, dozens ? side.first_dozen : side.first_column);
    Ref second = lookup_key(st, data, dozens ? side.second_dozen : side.second_column);
    return {option, first, second};
}

Ref process(EngineState &st, PyObject *data)
{
    const SettingsNames &keys = st.settings;
    auto before = read_side(st, data, keys.before);
    auto after = read_side(st, data, keys.after);
    Ref change = lookup_key(st, data, keys.change_after_losses);
    Ref mode = lookup_key(st, data, keys.mode);
    return Ref::require(PyTuple_Pack(8, before[0].get(), before[1].get(), before[2].get(),
                                     change.get(), after[0].get(), after[1].get(), after[2].get(),
                                     mode.get()));
}

// The table an option names, or the namespace's ValueError.
Ref target_table(EngineState &st, PyObject *option)
{
    const SettingsNames &keys = st.settings;
    if (qpy::compare(option, keys.before.dozens_text.get(), Py_EQ) ||
        qpy::compare(option, keys.after.dozens_text.get(), Py_EQ)) {
        return st.dozens;
    }
    if (qpy::compare(option, keys.before.columns_text.get(), Py_EQ) ||
        qpy::compare(option, keys.after.columns_text.get(), Py_EQ)) {
        return st.columns;
    }
    Ref value_error = st.lookup(st.ValueError);
    Ref error = qpy::call(value_error.get(), st.invalid_option_message.get());
    raise_object(error.get());
}

// The pockets of the first key 1, 2, 3 that `index == key` holds for, or
// nothing: the index is compared, not hashed, so any object equal to a key
// finds it and an error of its __eq__ reaches the caller.
Ref pockets_of(PyObject *table, PyObject *index)
{
    for (long key = 1; key <= 3; ++key) {
        Ref k = qpy::integer(key);
        if (qpy::compare(index, k.get(), Py_EQ)) {
            // An exact int key of our own table: no Python code runs here.
            return Ref::borrow(qpy::require(PyDict_GetItemWithError(table, k.get())));
        }
    }
    return Ref();
}

Ref roulette_numbers(EngineState &st, PyObject *option, PyObject *first, PyObject *second)
{
    Ref table = target_table(st, option);
    Ref numbers = Ref::require(PyList_New(0));
    for (PyObject *index : {first, second}) {
        if (Ref pockets = pockets_of(table.get(), index)) {
            numbers = Ref::require(PySequence_InPlaceConcat(numbers.get(), pockets.get()));
        }
    }
    return numbers;
}

}  // namespace

PyObject *read_data_from_file(PyObject *module, PyObject *file_path)
{
    return qpy::guard(kSourceName, "Quillon.read_data_from_file",
                      [&] { return read_data(state_of(module), file_path); });
}

PyObject *process_data(PyObject *module, PyObject *data)
{
    return qpy::guard(kSourceName, "Quillon.process_data",
                      [&] { return process(state_of(module), data); });
}

PyObject *get_roulette_numbers(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames)
{
    return qpy::guard(kSourceName, "Quillon.get_roulette_numbers", [&] {
        static const auto sig = qpy::signature("get_roulette_numbers", "option", "first", "second");
        auto [option, first, second] = qpy::parse_args(sig, args, nargs, kwnames);
        return roulette_numbers(state_of(module), option, first, second);
    });
}

}  // namespace quillon
