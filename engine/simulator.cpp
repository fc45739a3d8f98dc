// Simulator and evaluations. (Being written.)
#include "functions.hpp"
#include "py_arith.hpp"
#include "state.hpp"

namespace quillon {

PyObject *quillon_simulator(PyObject *, PyObject *const *, Py_ssize_t, PyObject *) { Py_RETURN_NONE; }
PyObject *quillon_percentage(PyObject *, PyObject *const *, Py_ssize_t, PyObject *) { Py_RETURN_NONE; }
PyObject *quillon_optimal_base_unit(PyObject *, PyObject *const *, Py_ssize_t, PyObject *)
{
    Py_RETURN_NONE;
}

}  // namespace quillon
