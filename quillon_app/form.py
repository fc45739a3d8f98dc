"""The settings file as the host writes it when the user saves its form.

The host saves every named control of its form as text: a hidden row's
inputs as "", a select still on its disabled placeholder not at all.
"""

import json
import os

KINDS = {"dozens": "Dozens", "columns": "Columns"}
SETTINGS_FOLDER = "Ludora_Roulette"
SETTINGS_FILE = "form_data.txt"


def parse_targets(text):
    """ "dozens:1,3" -> ("dozens", 1, 3)."""
    kind, _, indexes = text.partition(":")
    kind = kind.strip().lower()
    if kind not in KINDS:
        raise ValueError(f"targets {text!r}: the kind must be 'dozens' or 'columns'")
    parts = [p.strip() for p in indexes.split(",")]
    if len(parts) != 2 or not all(p in ("1", "2", "3") for p in parts):
        raise ValueError(f"targets {text!r}: give two indexes from 1 to 3, as in dozens:1,3")
    if parts[0] == parts[1]:
        raise ValueError(f"targets {text!r}: the two {kind} must differ, as in {kind}:1,3")
    return kind, int(parts[0]), int(parts[1])


def build_form(before, after=None, change_after=None, mode="Normal"):
    """The saved form for the before targets, the after targets (used only
    with a change count) and the mode."""
    form = {"option_menu_strategy": "Quillon"}
    for when, targets in (("before", before), ("after", after)):
        kind = targets[0] if targets else None
        if kind is not None and (when == "before" or change_after):
            form[f"option_menu_Tarv_{when}"] = f"Tarv {KINDS[kind]} {when.capitalize()}"
        for row in KINDS:
            shown = targets is not None and row == kind and (when == "before" or change_after)
            singular = row[:-1]
            form[f"Tarv_first_{singular}_bet_{when}"] = str(targets[1]) if shown else ""
            form[f"Tarv_second_{singular}_bet_{when}"] = str(targets[2]) if shown else ""
    form["change_dozens_Tarv"] = "" if change_after is None else str(change_after)
    form["mode"] = mode
    return form


def settings_path(appdata):
    return os.path.join(appdata, SETTINGS_FOLDER, SETTINGS_FILE)


def write_form(appdata, form):
    """Saves the form where the engine looks for it; returns the path."""
    path = settings_path(appdata)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(form, f)
    return path
