"""The host's side of the browser tests, run under the project's runtime.

    host_side.py page FOLDER      copies the sample web UI and the built
                                  installer into FOLDER and imports it there,
                                  as an unpackaged host does at start
    host_side.py record APPDATA   the engine's reading of the settings file
                                  that the host saved under APPDATA, and the
                                  settings record made of it, as JSON
"""

import glob
import importlib.machinery
import json
import os
import shutil
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UNSET_CHANGE = 9999999


def module_dir():
    return os.environ.get("QUILLON_MODULE_DIR") or os.path.join(REPO, "build", "modules")


def page(folder):
    os.makedirs(folder, exist_ok=True)
    for path in glob.glob(os.path.join(REPO, "host", "web", "*")):
        shutil.copy(path, folder)
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        built = os.path.join(module_dir(), "Add_strategy_Quillon" + suffix)
        if os.path.exists(built):
            shutil.copy(built, folder)
            break
    else:
        sys.exit(f"Add_strategy_Quillon is not built in {module_dir()}")
    sys.path.insert(0, folder)
    import Add_strategy_Quillon  # noqa: F401  (the import is the install)


def unset(value):
    if value is None or value == "" or value == " ":
        return True
    return not isinstance(value, str) and value == False  # noqa: E712  (JSON false or 0)


def settings_record(raw):
    """The record the live run builds from the raw settings."""
    (
        option_before,
        first_before,
        second_before,
        change,
        option_after,
        first_after,
        second_after,
        mode,
    ) = raw
    first_before, second_before = int(first_before), int(second_before)
    return [
        option_before,
        first_before,
        second_before,
        UNSET_CHANGE if unset(change) else int(change),
        option_after,
        first_before if unset(first_after) else int(first_after),
        second_before if unset(second_after) else int(second_after),
        mode,
    ]


def record(appdata):
    sys.path[:0] = [module_dir(), os.path.join(REPO, "host")]
    import Quillon

    path = os.path.join(appdata, "Ludora_Roulette", "form_data.txt")
    raw = Quillon.process_data(Quillon.read_data_from_file(path))
    json.dump({"raw": list(raw), "record": settings_record(raw)}, sys.stdout)


if __name__ == "__main__":
    command, argument = sys.argv[1:3]
    {"page": page, "record": record}[command](argument)
