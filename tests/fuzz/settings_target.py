"""Target of the settings fuzzer (driven by settings_harness.cpp).

one_input(data) turns the fuzzer's bytes into a saved form: for each key the
engine reads, either no entry or an arbitrary JSON value, now and then extra
keys or a top-level value that is no object. The form is written to the
settings file and a live run takes it. Then one of two things must happen:
  * the settings are taken, and the run stops at our stand-in's first bet,
    which sees the option and the two indexes the settings rules give; or
  * the run ends in exactly the error (type and message) that a plain model
    of the rules raises: a failing integer conversion, or a lookup on a value
    that is no mapping.
Anything else raises AssertionError here, and a crash of the engine is caught
by the sanitizers around it; either way libFuzzer keeps the input.

Run by hand with the sanitizer build's modules on the path:
    scripts/sanitize python tests/fuzz/settings_target.py FILE...
replays saved inputs.
"""

import json
import os
import struct
import sys
import tempfile

from tests.support.host import PlainTable, host_module

# The engine imports the host modules by name; these stand-ins answer only
# what a run needs up to its first bet.
for _name in ("Rotora", "Live_Graph", "Percentages"):
    host_module(_name)

import Quillon  # noqa: E402  (after the stand-ins)

NO_CHANGE = 9999999
SIDES = {
    "before": (
        "option_menu_Tarv_before",
        "Tarv Dozens Before",
        ("Tarv_first_dozen_bet_before", "Tarv_second_dozen_bet_before"),
        ("Tarv_first_column_bet_before", "Tarv_second_column_bet_before"),
    ),
    "after": (
        "option_menu_Tarv_after",
        "Tarv Dozens After",
        ("Tarv_first_dozen_bet_after", "Tarv_second_dozen_bet_after"),
        ("Tarv_first_column_bet_after", "Tarv_second_column_bet_after"),
    ),
}
KEYS = [
    key for option, _, dozens, columns in SIDES.values() for key in (option,) + dozens + columns
] + ["change_dozens_Tarv", "mode"]
OPTIONS = ["Tarv Dozens Before", "Tarv Columns Before", "Tarv Dozens After", "Tarv Columns After"]
# Pieces of texts that integer conversion and the unset test treat apart.
PIECES = [
    "",
    " ",
    "  ",
    "0",
    "1",
    "2",
    "3",
    "-1",
    "+2",
    " 3 ",
    "\t3\n",
    "1_0",
    "_1",
    "\u0661",
    "\u0663",
    "\u2003",
    "\u00a0",
    "1.5",
    "3e2",
    "0x3",
    "00",
    "x",
    "\u0000",
    "99999999999999999999999",
    "\ud800",
    "Conservative",
] + OPTIONS
SPECIAL_FLOATS = [
    0.0,
    -0.0,
    0.5,
    1.0,
    2.9999999,
    3.0,
    -2.7,
    1e16,
    1e308,
    float("inf"),
    float("-inf"),
    float("nan"),
]


class Draw:
    """Choices read from the fuzzer's bytes; past their end every choice is 0."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        if self.pos >= len(self.data):
            return 0
        self.pos += 1
        return self.data[self.pos - 1]

    def below(self, n):
        return self.byte() % n

    def raw(self, n):
        return bytes(self.byte() for _ in range(n))


def json_value(draw, depth=0):
    kind = draw.below(12 if depth < 2 else 9)
    if kind == 0:
        return None
    if kind == 1:
        return draw.below(2) == 0
    if kind == 2:
        return draw.byte() - 128
    if kind == 3:
        return int.from_bytes(draw.raw(draw.below(17)), "little", signed=True)
    if kind == 4:
        return struct.unpack("<d", draw.raw(8))[0]
    if kind == 5:
        return SPECIAL_FLOATS[draw.below(len(SPECIAL_FLOATS))]
    if kind == 6:
        return "".join(PIECES[draw.below(len(PIECES))] for _ in range(1 + draw.below(3)))
    if kind == 7:
        return draw.raw(draw.below(8)).decode("latin-1")
    if kind == 8:
        return OPTIONS[draw.below(len(OPTIONS))]
    if kind == 9:
        return [json_value(draw, depth + 1) for _ in range(draw.below(4))]
    return {
        PIECES[draw.below(len(PIECES))]: json_value(draw, depth + 1) for _ in range(draw.below(4))
    }


def saved_form(draw):
    if draw.below(16) == 0:
        value = json_value(draw)
        # A top-level null reads as an empty file, and the run would wait.
        return {} if value is None else value
    form = {}
    for key in KEYS:
        if draw.below(3) != 0:
            form[key] = json_value(draw)
    for _ in range(draw.below(3)):
        form[PIECES[draw.below(len(PIECES))]] = json_value(draw)
    return form


def model_record(data):
    """The settings record by the rules, raising as they say it fails."""

    def side(name):
        option_key, dozens_text, dozen_keys, column_keys = SIDES[name]
        option = data.get(option_key)
        first, second = dozen_keys if option == dozens_text else column_keys
        return option, data.get(first), data.get(second)

    option_before, first_before, second_before = side("before")
    option_after, first_after, second_after = side("after")
    change, mode = data.get("change_dozens_Tarv"), data.get("mode")

    def unset(v):
        return v is None or v == False or v == " " or v == ""  # noqa: E712

    first = int(first_before)
    second = int(second_before)
    change = NO_CHANGE if unset(change) else int(change)
    first_after = first if unset(first_after) else int(first_after)
    second_after = second if unset(second_after) else int(second_after)
    return [option_before, first, second, change, option_after, first_after, second_after, mode]


class FirstBet(Exception):
    """Raised by the stand-in's bet-target lookup: the settings were taken."""


def first_bet(option, first, second):
    raise FirstBet(option, first, second)


def refuse(*args):
    raise AssertionError(f"a host operation the run should not reach: {args}")


class UpToTheFirstBet(PlainTable):
    """A table on which a run never gets past its first bet."""

    mute = speak_message = bet_time_closed = result_check = staticmethod(refuse)


Quillon.Rotora = UpToTheFirstBet(table_max=10**9)
Quillon.get_roulette_numbers = first_bet

APPDATA = tempfile.mkdtemp(prefix="quillon-settings-fuzz-")
os.environ["APPDATA"] = APPDATA
SETTINGS_FILE = os.path.join(APPDATA, "Ludora_Roulette", "form_data.txt")
os.makedirs(os.path.dirname(SETTINGS_FILE), exist_ok=True)


def same(a, b):
    # repr tells 1 from 1.0 and True, and sees NaN equal to itself.
    return type(a) is type(b) and repr(a) == repr(b)


def one_input(data):
    form = saved_form(Draw(data))
    text = json.dumps(form)
    try:
        expected, expected_error = model_record(json.loads(text)), None
    except Exception as error:  # the rules' own failure, to be matched
        expected, expected_error = None, error
    with open(SETTINGS_FILE, "w") as f:
        f.write(text)
    try:
        Quillon.Quillon_Strategy("casino", "table", "USD", 1, 100, 10, 50, 0, "to", "v", False)
    except FirstBet as bet:
        if expected_error is not None:
            raise AssertionError(
                f"settings {text} were taken as {bet.args}; the rules fail "
                f"with {expected_error!r}"
            )
        if not all(same(a, b) for a, b in zip(bet.args, expected[:3])):
            raise AssertionError(
                f"settings {text}: first bet on {bet.args!r}, the rules give "
                f"{tuple(expected[:3])!r}"
            )
    except Exception as error:
        if expected_error is None:
            raise AssertionError(
                f"settings {text}: the run failed with {error!r}; the rules "
                f"give the record {expected!r}"
            ) from error
        if type(error) is not type(expected_error) or str(error) != str(expected_error):
            raise AssertionError(
                f"settings {text}: the run failed with {error!r}; the rules "
                f"fail with {expected_error!r}"
            ) from error
    else:
        raise AssertionError(f"settings {text}: the run returned before its first bet")
    if os.path.getsize(SETTINGS_FILE) != 0:
        raise AssertionError(f"settings {text}: the settings file was not emptied")


if __name__ == "__main__":
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            one_input(f.read())
        print(f"{path}: ok")
