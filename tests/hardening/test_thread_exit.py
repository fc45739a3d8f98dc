"""A host that exits while a daemon thread is inside a long call.

At exit the runtime ends a daemon thread as soon as it asks for the GIL back,
by unwinding it (pthread_exit) through whatever frames it is in, ours too.
Each case starts a fresh interpreter whose daemon thread loops on one call
that releases the GIL now and then (a sleeping spin source or host, or the
exact odds' computation itself); the main thread exits while an object's
__del__ releases the GIL during finalisation, which is when the daemon thread
wakes and is ended. The host must exit as a pure-Python one does: status 0,
nothing on stderr.
"""

import os
import subprocess
import sys
import textwrap
import unittest

from tests.hardening.test_interrupts import PRELUDE, SLOW_SPINS
from tests.support.children import start_until

# The daemon thread's loop and the main thread's exit. `call` may print
# "ready" itself once it is inside its work; otherwise the loop says it.
EXIT = """
import threading

class Linger:
    # Held by the main module, so freed during finalisation; the sleep
    # releases the GIL at a moment the daemon thread may no longer have it.
    def __init__(self):
        self.sleep = time.sleep
    def __del__(self):
        self.sleep(0.2)

def loop():
    if not SAYS_READY:
        ready()
    while True:
        call()

inside = threading.Event()
said_ready = ready

def ready():
    said_ready()
    inside.set()

linger = Linger()
threading.Thread(target=loop, daemon=True).start()
inside.wait(60)
time.sleep(0.3)
"""

# A progress callable that says "ready" once and releases the GIL each time.
PROGRESS = """
def progress(fraction):
    if not said:
        said.append(1)
        ready()
    time.sleep(0.001)
said = []
"""

SLEEPING_HOST = """
def is_light(casino, table):
    if not said:
        said.append(1)
        ready()
    time.sleep(0.005)
    return True
said = []
Quillon.Rotora.is_light = is_light
record = ["Tarv Dozens Before", 1, 3, 9999999, "Tarv Dozens After", 1, 3, "Normal"]
"""

ODDS = "import quillon_odds\n"

# (name, set-up, call, whether the call says "ready" itself)
CASES = [
    (
        "estimate",
        SLOW_SPINS,
        "call = lambda: Quillon.Quillon_Percentage(1, 100, 10, 50, None, True)",
        True,
    ),
    (
        "simulated run",
        SLOW_SPINS,
        "call = lambda: Quillon.Quillon_Simulator(1, 100, 10 ** 12, 50)",
        True,
    ),
    (
        "base unit search",
        SLOW_SPINS,
        "call = lambda: Quillon.Quillon_Optimal_Base_Unit('c', 't', 'USD', 100, 10 ** 12, 50, 'u')",
        True,
    ),
    (
        "live run",
        SLEEPING_HOST,
        "call = lambda: Quillon.Quillon_Strategy("
        "'c', 't', 'USD', 1, 100, 10 ** 12, 50, record, 'to', 'v', False)",
        True,
    ),
    (
        "exact odds",
        ODDS + PROGRESS,
        "call = lambda: quillon_odds.exact_odds("
        "0.1, 100, 10, 50, 'single', progress=progress, threads=2)",
        True,
    ),
    (
        "live odds",
        ODDS,
        "call = lambda: quillon_odds.live_odds(1, 1000, 100, 500, 'single')",
        False,
    ),
    (
        "live odds grid",
        ODDS + PROGRESS,
        "call = lambda: quillon_odds.live_odds_grid(1, 200, [50, 60, 70, 80], [150, 175, 200], "
        "'single', mode='Conservative', progress=progress, threads=2)",
        True,
    ),
    (
        "run length of the simulator",
        ODDS + PROGRESS,
        "call = lambda: quillon_odds.run_length(1, 500, 100, 500, 'single', progress=progress)",
        True,
    ),
    (
        "run length of the live run",
        ODDS + PROGRESS,
        "call = lambda: quillon_odds.run_length("
        "1, 500, 100, 500, 'single', game='live', progress=progress)",
        True,
    ),
]


# What the ended thread held is left to leak, as the runtime leaks that
# thread's own state: the sanitizer run checks these hosts for memory errors
# and crashes, not for leaks.
ENV = dict(os.environ)
if "ASAN_OPTIONS" in ENV:
    ENV["ASAN_OPTIONS"] += ":detect_leaks=0"


class ExitDuringACall(unittest.TestCase):
    def test_the_host_exits_cleanly_while_a_daemon_thread_computes(self):
        for name, setup, call, says_ready in CASES:
            with self.subTest(name):
                script = "\n".join(
                    [
                        PRELUDE,
                        textwrap.dedent(setup),
                        call,
                        f"SAYS_READY = {says_ready}",
                        EXIT,
                    ]
                )
                child, _ = start_until(self, [sys.executable, "-c", script], b"ready", env=ENV)
                # The main thread ends 0.3 s after the daemon thread entered
                # its call: every call here runs for a second or more.
                try:
                    _, err = child.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    self.fail("the host did not exit")
                self.assertEqual(child.returncode, 0, err.decode())
                self.assertEqual(err.decode(), "")


if __name__ == "__main__":
    unittest.main()
