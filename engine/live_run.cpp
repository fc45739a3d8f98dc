// The live run: Quillon_Strategy. (Being written.)
#include "functions.hpp"
#include "state.hpp"

namespace quillon {

void LiveNames::init() { s_is_light = qpy::interned("is_light"); }

PyObject *quillon_strategy(PyObject *, PyObject *const *, Py_ssize_t, PyObject *)
{
    PyErr_SetString(PyExc_NotImplementedError, "Quillon_Strategy");
    return nullptr;
}

}  // namespace quillon
