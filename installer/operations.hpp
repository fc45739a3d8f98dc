// The installer's five operations: three insertions after an anchor line and
// two removals of marked blocks, plus the insertion step the import-time run
// uses, which can leave a file alone that already holds its block.
#pragma once

#include "installer/core/lines.hpp"
#include "installer/installer_state.hpp"

#include <string_view>

namespace quillon::installer {

PyObject *add_code_after_line(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames);
PyObject *add_code_after_two_lines(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames);
PyObject *add_code_after_three_lines(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames);
PyObject *delete_blocks_from_html_file(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames);
PyObject *delete_blocks_from_js_file(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames);

// How to tell that a file already holds a block: a line containing `text`,
// or, with `whole_line`, a line that is `text` give or take blanks.
struct Presence {
    std::string_view text;
    bool whole_line;
};

// One insertion with its reporting: the outcome is at most a printed line.
// With `already`, a file that holds the block is left as it is, silently.
void insert_block(InstallerState &st, PyObject *path, PyObject *code, PyObject *target,
                  lines::Insertion how, const Presence *already);

}  // namespace quillon::installer
