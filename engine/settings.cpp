// Settings functions. (Being written.)
#include "functions.hpp"
#include "state.hpp"

namespace quillon {

PyObject *read_data_from_file(PyObject *, PyObject *) { Py_RETURN_NONE; }
PyObject *process_data(PyObject *, PyObject *) { Py_RETURN_NONE; }
PyObject *get_roulette_numbers(PyObject *, PyObject *const *, Py_ssize_t, PyObject *)
{
    Py_RETURN_NONE;
}

}  // namespace quillon
