// Bench-only module: "the floor" of a simulated estimate, the cost of its
// spins alone, and the bare cost of the spin source's calls.
//   spins(namespace, n)  the engine's per-spin work outside the strategy, n
//                        times: a look-up of "Percentages" in the namespace
//                        dict, its remembered attribute "spin_wheel" and the
//                        call, with an interrupt check every 128 spins;
//   calls(fn, n)         n calls of fn and nothing else.
// Not part of any deliverable.
#include "common/module_state.hpp"
#include "common/namespace.hpp"

namespace {

using qpy::Ref;

Py_ssize_t count_of(PyObject *n)
{
    const Py_ssize_t count = PyLong_AsSsize_t(n);
    if (count == -1 && PyErr_Occurred()) {
        qpy::throw_error();
    }
    return count;
}

PyObject *spins(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    return qpy::guard("_spin_floor", "_spin_floor.spins", [&] {
        if (nargs != 2 || !PyDict_Check(args[0])) {
            qpy::raise(PyExc_TypeError, "spins(namespace_dict, n)");
        }
        PyObject *namespace_dict = args[0];
        const Py_ssize_t n = count_of(args[1]);
        static PyObject *const percentages_name = PyUnicode_InternFromString("Percentages");
        static PyObject *const spin_wheel_name = PyUnicode_InternFromString("spin_wheel");
        // Bench-only, never cleared: on the heap so that no destructor runs
        // after the interpreter is gone.
        static auto *const spin_wheel_slot = new qpy::AttributeSlot;
        for (Py_ssize_t i = 0; i < n; ++i) {
            if ((i & 127) == 127) {
                qpy::require(PyErr_CheckSignals());
            }
            Ref percentages = qpy::find_name(namespace_dict, nullptr, percentages_name);
            Ref spin_wheel = spin_wheel_slot->get(percentages.get(), spin_wheel_name);
            Ref result = Ref::require(PyObject_CallNoArgs(spin_wheel.get()));
        }
        return Ref::borrow(Py_None);
    });
}

PyObject *calls(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    return qpy::guard("_spin_floor", "_spin_floor.calls", [&] {
        if (nargs != 2) {
            qpy::raise(PyExc_TypeError, "calls(fn, n)");
        }
        PyObject *fn = args[0];
        const Py_ssize_t n = count_of(args[1]);
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref result = Ref::require(PyObject_CallNoArgs(fn));
        }
        return Ref::borrow(Py_None);
    });
}

PyMethodDef kMethods[] = {
    {"spins", qpy::as_cfunction(spins), METH_FASTCALL,
     PyDoc_STR("spins($module, namespace, n, /)\n--\n\n"
               "Call namespace['Percentages'].spin_wheel() n times, looked up each time.")},
    {"calls", qpy::as_cfunction(calls), METH_FASTCALL,
     PyDoc_STR("calls($module, fn, n, /)\n--\n\n"
               "Call fn() n times.")},
    {nullptr, nullptr, 0, nullptr},
};
PyModuleDef_Slot kSlots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_spin_floor", nullptr, 0, kMethods, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__spin_floor(void) { return PyModuleDef_Init(&kModule); }
