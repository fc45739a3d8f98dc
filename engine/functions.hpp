// The seven published functions of the engine module. Each is defined in the
// unit of its area; engine/Quillon.cpp registers them in this order.
#pragma once

#include <Python.h>

namespace quillon {

// Settings (settings.cpp).
PyObject *read_data_from_file(PyObject *module, PyObject *file_path);
PyObject *process_data(PyObject *module, PyObject *data);
PyObject *get_roulette_numbers(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames);

// Live run (live_run.cpp).
PyObject *quillon_strategy(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames);

// Simulator (simulator.cpp).
PyObject *quillon_simulator(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames);

// Evaluations (evaluations.cpp).
PyObject *quillon_percentage(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames);
PyObject *quillon_optimal_base_unit(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                    PyObject *kwnames);

}  // namespace quillon
