"""The built installer, loaded the way a host loads it, over host files in a
scratch folder; and a plain-Python account of its line editing to compare
against."""

import contextlib
import importlib.machinery
import importlib.util
import os
import shutil
import tempfile
from unittest import mock

from tests.support.scratch import ScratchFolder

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_WEB = os.path.join(REPO, "host", "web")
MODULE_NAME = "Add_strategy_Quillon"


def built_module():
    """Path of the built extension module."""
    folder = os.environ.get("QUILLON_MODULE_DIR") or os.path.join(REPO, "build", "modules")
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(folder, MODULE_NAME + suffix)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(f"{MODULE_NAME} is not built in {folder}")


def place_module(folder):
    """Copies the built module into folder, as a host ships it beside its UI."""
    source = built_module()
    target = os.path.join(folder, os.path.basename(source))
    # Never over a copy already loaded: that would change its mapped code.
    if not os.path.exists(target):
        shutil.copy(source, target)
    return target


def load(path):
    """Imports the module file at path: its whole install runs here."""
    spec = importlib.util.spec_from_file_location(MODULE_NAME, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@contextlib.contextmanager
def printed():
    """Collects what goes through the runtime's print, one entry per call."""
    lines = []

    def record(*args, **kwargs):
        lines.append(" ".join(map(str, args)))

    with mock.patch("builtins.print", record):
        yield lines


class Scratch(ScratchFolder):
    """A test with a fresh folder of its own."""

    def write(self, name, data):
        """Writes bytes, or text with its line ends as given."""
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read().decode()

    def copy_sample(self, *names):
        for name in names or ("index.html", "scripts.js"):
            shutil.copy(os.path.join(SAMPLE_WEB, name), self.path(name))


_shared = None


def installer():
    """One loaded module for the operations; its own install finds nothing."""
    global _shared
    if _shared is None:
        folder = tempfile.mkdtemp(prefix="installer-ops-")
        with printed():
            _shared = load(place_module(folder))
    return _shared


# The line editing, as plain Python on the lines a text file gives.


def model_insert(lines, code, target, copies, join):
    out = []
    found = False
    for i, line in enumerate(lines):
        out.append(line)
        if target in line and not found:
            if join:
                if line.endswith("\n"):
                    out[-1] = line.rstrip("\n")
            elif i + copies < len(lines):
                out.extend(lines[i + 1 : i + 1 + copies])
            out.append(code)
            found = True
    return out if found else None


def model_remove(lines, markers, opening, closing):
    out = []
    inside = False
    depth = 0
    for line in lines:
        if any(marker in line for marker in markers):
            inside = True
            depth = 0
        if inside:
            depth += line.count(opening) - line.count(closing)
            if depth <= 0:
                inside = False
        else:
            out.append(line)
    return out
