// Whole-file reads and rewrites through the runtime's own text files, so line
// ends and encodings behave exactly as its text mode does on each platform.
#pragma once

#include "installer/installer_state.hpp"

namespace quillon::installer {

// The file's lines as the runtime's readlines gives them.
qpy::Ref read_lines(InstallerState &st, PyObject *path);

// Replaces the file's content by the lines, concatenated. Where it can, the
// text goes to a temporary file in the same folder that then takes the file's
// place with its permission bits, so a failure part way leaves the old content
// whole. A folder that refuses that, or a file with other hard links, is
// rewritten in place as a plain rewrite would: open(path, "w"), write, close.
void rewrite_lines(InstallerState &st, PyObject *path, PyObject *lines);

}  // namespace quillon::installer
