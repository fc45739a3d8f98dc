"""The files a command writes: refused before any work when they could not
be written, and a failed write reported as the program's one-line error."""

import os
import sys
import tempfile

from quillon_app.errors import UserError

CALLER_VARIABLE = "QUILLON_CALLER_DIR"  # set by scripts/run
USUAL_FOLDER = "out"  # where the program writes unless told otherwise


def writable_folder(path, option="--out"):
    """Creates `path` if need be and proves that files can be made in it."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise UserError(f"argument {option}: {path!r} is a file, not a folder")
    try:
        os.makedirs(path, exist_ok=True)
        with tempfile.TemporaryFile(dir=path):
            pass
    except OSError as error:
        raise UserError(
            f"argument {option}: cannot write into {path!r}: " f"{error.strerror or error}"
        ) from None
    return path


def writable_file(path, option):
    """Refuses, before any work, a file that could not be written: the file
    is opened for writing (and removed again when it was not there). Its
    folder must exist, unless it is the program's own ./out."""
    if os.path.isdir(path):
        raise UserError(f"argument {option}: {path!r} is a folder, give a file name")
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.normpath(os.path.dirname(path)) == USUAL_FOLDER:
        writable_folder(folder, option)
    elif not os.path.isdir(folder):
        raise UserError(f"argument {option}: cannot write {path!r}: no folder {folder!r}")
    existed = os.path.lexists(path)
    try:
        with open(path, "a"):
            pass
    except OSError as error:
        raise UserError(
            f"argument {option}: cannot write {path!r}: {error.strerror or error}"
        ) from None
    if not existed:
        os.remove(path)
    return path


def enter_callers_folder(environ=os.environ):
    """Relative paths are the caller's: scripts/run works from the project
    root and names the folder it was started in, which becomes the current
    one (the import path made absolute first, so that modules still load)."""
    caller = environ.pop(CALLER_VARIABLE, "")
    if not caller:
        return
    sys.path[:] = [os.path.abspath(entry) for entry in sys.path]
    try:
        os.chdir(caller)
    except OSError as error:
        raise UserError(
            f"cannot work in the folder {caller!r}: {error.strerror or error}"
        ) from None


def write_file(path, text, option):
    try:
        with open(path, "w") as out:
            out.write(text)
    except OSError as error:
        raise UserError(f"argument {option}: cannot write {path!r}: {error.strerror}")
