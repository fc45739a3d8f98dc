"""Scripted, recording doubles of the host modules, installed before Quillon
is imported, and the test case base that every engine test uses.

The doubles are plain modules put into sys.modules under the host's names;
a test swaps their operations (through EngineCase helpers, undone after the
test) to script exact answers and to record what the engine called.
"""

import builtins
import itertools
import unittest

from tests.support.host import host_module


class SpinScript:
    """A spin source answering the given pockets in order, counting calls.

    Runs out with an AssertionError unless ``repeat`` cycles the pockets.
    """

    def __init__(self, pockets, repeat=False):
        self.pockets = list(pockets)
        answers = itertools.cycle(self.pockets) if repeat else iter(self.pockets)
        self._next = answers.__next__
        self.calls = 0

    def __call__(self, *args, **kwargs):
        if args or kwargs:
            raise AssertionError(f"spin_wheel called with {args} {kwargs}")
        self.calls += 1
        try:
            return self._next()
        except StopIteration:
            raise AssertionError(f"more than the {len(self.pockets)} scripted spins") from None


class Recorder:
    """A callable that records its calls and answers from ``answer(*args)``."""

    def __init__(self, answer=None):
        self.calls = []
        self._answer = answer

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self._answer(*args, **kwargs) if self._answer else None


def _no_spins():
    raise AssertionError("no spins scripted")


class _NoGraph:
    def __init__(self, *args):
        raise AssertionError("the engine tests open no live graph")


Rotora = host_module("Rotora", get_base_units=Recorder(lambda *a: [1, 2]))
Live_Graph = host_module("Live_Graph", LiveGraph=_NoGraph)
Percentages = host_module("Percentages", spin_wheel=_no_spins)

import Quillon  # noqa: E402  (the doubles must be in place first)

# A Quillon loaded earlier in this process may hold other host modules.
for _name, _module in (
    ("Rotora", Rotora),
    ("Live_Graph", Live_Graph),
    ("Percentages", Percentages),
):
    setattr(Quillon, _name, _module)

_ABSENT = object()


class EngineCase(unittest.TestCase):
    """Scripting helpers; every change is undone after the test."""

    def patch(self, owner, name, value):
        old = vars(owner).get(name, _ABSENT)
        setattr(owner, name, value)

        def restore():
            if old is _ABSENT:
                delattr(owner, name)
            else:
                setattr(owner, name, old)

        self.addCleanup(restore)
        return value

    def rebind(self, name, value):
        """Binds ``name`` in Quillon's namespace (shadowing a builtin)."""
        return self.patch(Quillon, name, value)

    def spins(self, pockets, repeat=False):
        """Makes Percentages.spin_wheel answer ``pockets``; returns the script."""
        return self.patch(Percentages, "spin_wheel", SpinScript(pockets, repeat))

    def spin_source(self, source):
        return self.patch(Percentages, "spin_wheel", source)

    def printed(self):
        """Records the lines printed through the namespace's print."""
        lines = []
        self.rebind("print", lambda *args, **kwargs: lines.append(args))
        return lines

    def base_units(self, answer):
        """Makes Rotora.get_base_units answer ``answer``; returns the recorder."""
        return self.patch(Rotora, "get_base_units", Recorder(lambda *a: answer))


builtin_round = builtins.round
