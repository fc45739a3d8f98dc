"""A host that rebinds the engine's names while the engine is using them.

Every name the engine calls is looked up at each use and remembered until the
namespace changes. Each case here makes the object the engine is about to
use, or is using, lose its last other reference at the worst moment: from a
finaliser or weakref callback run when the remembered answer is dropped, from
inside the call itself, or from another thread while the engine's thread waits
for the GIL. The engine must hold what it uses; a borrowed pointer here is a
use after free, which the sanitizer run of this suite reports.
"""

import builtins
import contextlib
import functools
import gc
import io
import random
import sys
import threading
import time
import types
import unittest
import weakref

import Quillon

from tests.live.doubles import LiveFixture

LOSS = 0
SETTINGS = (1, 100, 10, 50)  # all losses end a run after five spins


def losing_source():
    return types.SimpleNamespace(spin_wheel=lambda: LOSS)


class NameRestorer(unittest.TestCase):
    NAMES = ("Percentages", "round", "Rotora", "print")

    def setUp(self):
        saved = {name: Quillon.__dict__[name] for name in self.NAMES if name in Quillon.__dict__}

        def restore():
            for name in self.NAMES:
                Quillon.__dict__.pop(name, None)
            for name, value in saved.items():
                setattr(Quillon, name, value)
            gc.collect()

        self.addCleanup(restore)


class ReplacedAnswerRunsCode(NameRestorer):
    """Dropping the remembered answer of a look-up runs host code that
    rebinds the same name and calls the engine again."""

    def remember_then_replace(self, make_doomed):
        inner = []

        def reenter():
            Quillon.Percentages = losing_source()
            inner.append(Quillon.Quillon_Simulator(*SETTINGS))

        Quillon.Percentages = make_doomed(reenter)
        self.assertEqual(Quillon.Quillon_Simulator(*SETTINGS), "no")  # remembered now
        # Only the engine's memory keeps the doomed source alive from here on;
        # the look-up that replaces it runs `reenter`, whose look-up in turn
        # drops the source this call has just found.
        Quillon.Percentages = losing_source()
        self.assertEqual(Quillon.Quillon_Simulator(*SETTINGS), "no")
        gc.collect()
        self.assertEqual(inner, ["no"])

    def test_a_finaliser(self):
        class Doomed:
            def __init__(self, then):
                self.then = then

            def spin_wheel(self):
                return LOSS

            def __del__(self):
                self.then()

        self.remember_then_replace(Doomed)

    def test_a_weakref_callback(self):
        keep = []

        class Source:
            spin_wheel = staticmethod(lambda: LOSS)

        def make_doomed(then):
            source = Source()
            keep.append(weakref.ref(source, lambda ref: then()))
            return source

        self.remember_then_replace(make_doomed)


class CallTargetRebindsItself(NameRestorer):
    def test_a_round_that_rebinds_round_and_reenters(self):
        Quillon.Percentages = losing_source()
        calls = []

        def rounding(value, digits):
            if not calls:
                calls.append(value)
                # The namespace drops the last reference to the wrapper that
                # is running now, and the inner run's look-up the engine's.
                Quillon.round = functools.lru_cache(builtins.round)
                Quillon.Quillon_Simulator(*SETTINGS)
            return builtins.round(value, digits)

        Quillon.round = functools.lru_cache(rounding)
        self.assertEqual(Quillon.Quillon_Simulator(*SETTINGS), "no")
        self.assertEqual(len(calls), 1)


class LookUpRebindsTheName(NameRestorer):
    """A builtins key whose hash is the name's and whose comparison, which
    the dictionary look-up itself runs, binds the name in the module. The
    look-up during which that happens may still answer with the builtin, but
    the next one must see the new binding, as a plain-Python module's does."""

    def rebinding_key(self, name, module):
        """Calls that reach the object the key's comparison binds as `name`
        in `module`, at the first look-up of the name from now on."""
        calls, armed = [], []

        def record(*args):
            calls.append(args)
            return builtins.round(*args) if name == "round" else None

        class Key:
            def __hash__(self):
                return hash(name)

            def __eq__(self, other):
                if armed and other == name:
                    armed.clear()
                    setattr(module, name, record)
                return False

        key = Key()
        original = builtins.__dict__.pop(name)
        # Inserted first, the key stands before the name in the name's probe
        # sequence, so every look-up of the name compares with it.
        builtins.__dict__[key] = None
        builtins.__dict__[name] = original
        self.addCleanup(builtins.__dict__.pop, key)
        armed.append(True)  # not before: the insertion above compares too
        return calls

    def test_print_and_round(self):
        plain = types.ModuleType("plain")
        exec("def use_print(): print('x')\ndef use_round(): round(0.5, 2)\n", plain.__dict__)
        cases = [
            ("print", lambda: Quillon.Quillon_Percentage(*SETTINGS, None, False)),
            ("round", lambda: Quillon.Quillon_Simulator(*SETTINGS)),
        ]
        for name, use_engine in cases:
            for module, use in [(plain, getattr(plain, "use_" + name)), (Quillon, use_engine)]:
                with self.subTest(name=name, module=module.__name__):
                    Quillon.Percentages = losing_source()
                    module.__dict__.pop(name, None)
                    with contextlib.redirect_stdout(io.StringIO()):
                        use()  # the builtin, remembered
                        calls = self.rebinding_key(name, module)
                        use()  # looked up again: the look-up binds the name
                        self.assertIn(name, module.__dict__)
                        calls.clear()
                        use()
                    self.assertNotEqual(calls, [], f"{module.__name__} kept the builtin {name}")


class ThreadsRebindNames(NameRestorer, LiveFixture):
    """Threads each bind their own wrapped `round` (releasing the GIL inside,
    as any I/O does) and fresh spin sources, host proxies and print
    functions, while simulations and live runs go on."""

    SECONDS = 1.5

    def setUp(self):
        NameRestorer.setUp(self)
        LiveFixture.setUp(self)

    def test_simulations_and_a_live_run(self):
        stop = threading.Event()
        errors = []
        rng = random.Random(11)

        def wrapped_round():
            def rounding(value, digits):
                time.sleep(0)  # lets another thread rebind `round` now
                return builtins.round(value, digits)

            # A wrapper written in C, which holds no reference to itself
            # while it runs, as a Python function's frame would.
            return functools.lru_cache(rounding)

        current = []  # the host of the live run being played

        class HostProxy:
            def __getattr__(self, name):
                return getattr(current[0], name)

        def guarded(body):
            def run():
                try:
                    while not stop.is_set():
                        body()
                except BaseException as error:  # noqa: B902  (reported below)
                    errors.append(error)
                    stop.set()

            return run

        def simulate():
            Quillon.round = wrapped_round()
            Quillon.Percentages = types.SimpleNamespace(spin_wheel=lambda: rng.randrange(37))
            Quillon.Quillon_Simulator(*SETTINGS)

        def rebind():
            Quillon.Rotora = HostProxy()
            Quillon.print = lambda *args: self.log.append(("print",) + args)
            time.sleep(0)

        def play_live():
            self.log.clear()
            current[:] = [self.host(results=[rng.randrange(37) for _ in range(40)])]
            Quillon.Rotora = HostProxy()
            self.play(initial_balance=1000, goal=30, max_loss=500)

        threads = [
            threading.Thread(target=guarded(body)) for body in (simulate, simulate, rebind, rebind)
        ]
        previous = sys.getswitchinterval()
        sys.setswitchinterval(1e-5)
        self.addCleanup(sys.setswitchinterval, previous)
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + self.SECONDS
        runs = 0
        try:
            while time.monotonic() < deadline and not stop.is_set():
                play_live()
                runs += 1
        finally:
            stop.set()
            for thread in threads:
                thread.join()
        if errors:
            raise errors[0]
        self.assertGreater(runs, 0)


if __name__ == "__main__":
    unittest.main()
