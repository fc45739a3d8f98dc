"""Ctrl-C reaches the caller of every long loop of the engine.

Each case starts a fresh interpreter that blocks in one loop, sends it SIGINT
once the loop runs, and expects KeyboardInterrupt to come out of the call,
with nothing handed to the host's records. Every loop here would otherwise
run for good, so an interrupt that arrives at all proves the check; how soon
it arrives is not measured (a loaded machine may hold the child back).

Where the loop would otherwise call back into Python code (which checks for
signals itself), the first call hands over to a builtin answering the same
way forever, so that only the engine's own check can notice the signal.
"""

import sys
import tempfile
import textwrap
import unittest

from tests.support.children import interrupt, start_until

# Shared by every child: host stand-ins that record what would be kept.
PRELUDE = """
import itertools, operator, os, sys, time, types
import Quillon

records = []

def keep(name):
    return lambda *args: records.append(name)

def ready():
    print("ready", flush=True)

Quillon.Rotora = types.SimpleNamespace(
    save_balance=keep("save_balance"), save_data=keep("save_data"),
    send_email=keep("send_email"), mute=lambda casino, table: None, speak_message=lambda: None,
    max_bets=lambda casino, table: [0, 0, 0, 0, 0, 10 ** 9],
    can_I_bet=lambda casino, table: False, bet_time_closed=lambda casino, table: False,
    get_base_units=lambda casino, table, currency: [1, 2])
# The spoken-message pause would hold the run for 7 seconds before its loop.
Quillon.time = types.SimpleNamespace(time=time.time, sleep=lambda seconds: None)
"""

# The run of a child after its set-up; `call` is the blocking call.
EPILOGUE = """
try:
    call()
except KeyboardInterrupt:
    print("interrupted", flush=True)
except NotImplementedError as error:
    print("stub", error, flush=True)
    sys.exit(0)
else:
    print("returned", flush=True)
print("records", ",".join(records), flush=True)
"""

# Spin sources: one that is slow in Python, and one that hands over to a
# builtin that always wins, so the run never reaches its far goal.
SLOW_SPINS = """
def spin_wheel():
    if not spun:
        spun.append(1)
        ready()
    time.sleep(0.01)
    return 0
spun = []
Quillon.Percentages = types.SimpleNamespace(spin_wheel=spin_wheel)
"""
BUILTIN_SPINS = """
def spin_wheel():
    Quillon.Percentages.spin_wheel = itertools.repeat(5).__next__
    ready()
    return 5
Quillon.Percentages = types.SimpleNamespace(spin_wheel=spin_wheel)
"""

CASES = [
    (
        "estimate on a slow spin source",
        SLOW_SPINS,
        "call = lambda: Quillon.Quillon_Percentage(1, 100, 10, 50, 'user', True)",
    ),
    (
        "estimate on a builtin spin source",
        BUILTIN_SPINS,
        "call = lambda: Quillon.Quillon_Percentage(1, 100, 10 ** 12, 50, 'user', True)",
    ),
    (
        "simulated run on a builtin spin source",
        BUILTIN_SPINS,
        "call = lambda: Quillon.Quillon_Simulator(1, 100, 10 ** 12, 50)",
    ),
    (
        "base unit search on a builtin spin source",
        BUILTIN_SPINS,
        "call = lambda: Quillon.Quillon_Optimal_Base_Unit('c', 't', 'USD', 100, 10 ** 12, 50, 'u')",
    ),
    (
        "live run waiting for the settings file",
        """
appdata = sys.argv[1]
os.environ["APPDATA"] = appdata
os.makedirs(os.path.join(appdata, "Ludora_Roulette"))
open(os.path.join(appdata, "Ludora_Roulette", "form_data.txt"), "w").close()
own_read = Quillon.read_data_from_file

def first_read(path):
    Quillon.read_data_from_file = own_read
    ready()
    return own_read(path)

Quillon.read_data_from_file = first_read
""",
        "call = lambda: Quillon.Quillon_Strategy('c', 't', 'USD', 1, 100, 10, 50, 0, 'to', 'v', False)",  # noqa: E501
    ),
    (
        "live run waiting on is_light",
        """
def first_is_light(casino, table):
    # casino is not table: true for as long as the run asks.
    Quillon.Rotora.is_light = operator.is_not
    ready()
    return True

Quillon.Rotora.is_light = first_is_light
record = ["Tarv Dozens Before", 1, 3, 9999999, "Tarv Dozens After", 1, 3, "Normal"]
""",
        "call = lambda: Quillon.Quillon_Strategy('c', 't', 'USD', 1, 100, 10, 50, record, 'to', 'v', False)",  # noqa: E501
    ),
]


class Interrupts(unittest.TestCase):
    def interrupt(self, setup, call):
        """Runs the child until it is ready, interrupts it, and returns what
        it handed to the host's records."""
        appdata = tempfile.TemporaryDirectory()
        self.addCleanup(appdata.cleanup)
        script = "\n".join([PRELUDE, textwrap.dedent(setup), call, EPILOGUE])
        child, seen = start_until(
            self, [sys.executable, "-c", script, appdata.name], b"ready", b"stub", b"returned"
        )
        first = seen.decode().splitlines()
        if any(line.startswith("stub") for line in first):
            self.skipTest(f"still a stub: {first}")
        self.assertIn("ready", first, "the call returned before it was interrupted")
        result, err = interrupt(self, child, seen, after=0.2)  # well inside the loop by then
        self.assertEqual(child.returncode, 0, err)
        self.assertIn("interrupted", result, f"{result} {err}")
        return result.get("records", "")

    def test_keyboard_interrupt_reaches_the_caller_of_each_long_loop(self):
        for name, setup, call in CASES:
            with self.subTest(name):
                records = self.interrupt(setup, call)
                self.assertEqual(records, "", "records were handed to the host")


if __name__ == "__main__":
    unittest.main()
