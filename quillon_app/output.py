"""The files a command writes: refused before any work when they could not
be written, and a failed write reported as the program's one-line error."""

import os
import tempfile

from quillon_app.errors import UserError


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
    """Refuses, before any work, a file that could not be written."""
    if os.path.isdir(path):
        raise UserError(f"argument {option}: {path!r} is a folder, give a file name")
    writable_folder(os.path.dirname(os.path.abspath(path)), option)
    return path


def write_file(path, text, option):
    try:
        with open(path, "w") as out:
            out.write(text)
    except OSError as error:
        raise UserError(f"argument {option}: cannot write {path!r}: {error.strerror}")
