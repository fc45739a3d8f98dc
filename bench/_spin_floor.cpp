// Bench-only module: "the floor" of a simulated estimate, the cost of its
// spins alone. spins(namespace, n) makes the engine's per-spin work outside
// the strategy, an interrupt check, a look-up of "Percentages" in the given
// namespace dict, its attribute "spin_wheel" and the call, n times, and
// nothing else. Not part of any deliverable.
#include "module_state.hpp"

namespace {

using qpy::Ref;

PyObject *spins(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    return qpy::guard("_spin_floor", "_spin_floor.spins", [&] {
        if (nargs != 2 || !PyDict_Check(args[0])) {
            qpy::raise(PyExc_TypeError, "spins(namespace_dict, n)");
        }
        PyObject *namespace_dict = args[0];
        const Py_ssize_t n = PyLong_AsSsize_t(args[1]);
        if (n == -1 && PyErr_Occurred()) {
            qpy::throw_error();
        }
        static PyObject *const percentages_name = PyUnicode_InternFromString("Percentages");
        static PyObject *const spin_wheel_name = PyUnicode_InternFromString("spin_wheel");
        for (Py_ssize_t i = 0; i < n; ++i) {
            // The engine checks for an interrupt at every spin too.
            qpy::require(PyErr_CheckSignals());
            PyObject *found = PyDict_GetItemWithError(namespace_dict, percentages_name);
            if (found == nullptr) {
                if (!PyErr_Occurred()) {
                    PyErr_SetString(PyExc_NameError, "name 'Percentages' is not defined");
                }
                qpy::throw_error();
            }
            Ref percentages = Ref::borrow(found);
            Ref spin_wheel = Ref::require(PyObject_GetAttr(percentages.get(), spin_wheel_name));
            Ref result = Ref::require(PyObject_CallNoArgs(spin_wheel.get()));
        }
        return Ref::borrow(Py_None);
    });
}

PyMethodDef kMethods[] = {
    {"spins", qpy::as_cfunction(spins), METH_FASTCALL,
     PyDoc_STR("spins($module, namespace, n, /)\n--\n\n"
               "Call namespace['Percentages'].spin_wheel() n times, looked up each time.")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_spin_floor", nullptr, 0, kMethods, kSlots, nullptr, nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__spin_floor(void) { return PyModuleDef_Init(&kModule); }
