// Test-only module: the engine's native cent rounding applied to a buffer of
// doubles, so that a test can compare it with the runtime's round(x, 2) on
// millions of values. Not part of any deliverable.
#include "common/pyref.hpp"
#include "rules/cents.hpp"

#include <cstring>

namespace {

using qpy::Ref;

// round_all(doubles) -> bytes of the rounded doubles, in the same layout.
PyObject *round_all(PyObject *, PyObject *source)
{
    return qpy::guard("_cents_probe", "_cents_probe.round_all", [&] {
        Py_buffer view;
        qpy::require(PyObject_GetBuffer(source, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
        struct Release {
            Py_buffer *v;
            ~Release() { PyBuffer_Release(v); }
        } release{&view};
        if (view.itemsize != sizeof(double) || view.format == nullptr ||
            std::strcmp(view.format, "d") != 0) {
            qpy::raise(PyExc_TypeError, "round_all() needs a buffer of doubles");
        }
        Ref out = Ref::require(PyBytes_FromStringAndSize(nullptr, view.len));
        const auto *in = static_cast<const double *>(view.buf);
        auto *rounded = reinterpret_cast<double *>(PyBytes_AS_STRING(out.get()));
        const Py_ssize_t n = view.len / view.itemsize;
        for (Py_ssize_t i = 0; i < n; ++i) {
            rounded[i] = quillon::round_cents(in[i]);
        }
        return out;
    });
}

PyMethodDef kMethods[] = {
    {"round_all", round_all, METH_O,
     PyDoc_STR("round_all($module, doubles, /)\n--\n\n"
               "Cent-round every double of a buffer natively; return the results as bytes.")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_cents_probe", nullptr, 0, kMethods, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__cents_probe(void) { return PyModuleDef_Init(&kModule); }
