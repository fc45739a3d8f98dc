"""Leak checks for extension functions.

assert_no_leaks() calls a function many times, in two measured windows after
a warm-up, and fails when, in both windows, the reference count of a watched
object (typically the arguments) grew, or the process's allocated blocks or
tracemalloc-traced memory grew by a share of the calls. One-time caches fill
during the warm-up and do not grow in both windows; a leak on every call
(or on every tenth) does.

    from tests.support.leaks import assert_no_leaks
    assert_no_leaks(self, lambda: Quillon.process_data(form), watch=[form])
    assert_no_leaks(self, lambda: Quillon.process_data([]), raises=AttributeError)
"""

import contextlib
import gc
import sys
import tempfile
import tracemalloc
import unittest
from unittest import mock


def _measure(watch):
    gc.collect()
    return (
        [sys.getrefcount(o) for o in watch],
        sys.getallocatedblocks(),
        tracemalloc.get_traced_memory()[0],
    )


def _window(call, calls, raises, watch):
    before = _measure(watch)
    for _ in range(calls):
        if raises is None:
            call()
        else:
            try:
                call()
            except raises:
                pass
            else:
                raise AssertionError(f"expected {raises} on every call")
    after = _measure(watch)
    refs = [b - a for a, b in zip(before[0], after[0])]
    return refs, after[1] - before[1], after[2] - before[2]


def assert_no_leaks(case, call, *, watch=(), raises=None, calls=1000, label=None, bytes_per_call=4):
    """Fails `case` (a TestCase) when `call()` leaks.

    watch   objects whose reference count must not grow;
    raises  exception type(s) that every call must raise (an error path);
    calls   calls per measured window: a leak must show in each of two
            (a few hundred at least, so that a small leak passes the noise);
    bytes_per_call  traced growth per call still taken for noise: whole runs
            that make thousands of objects need more than single calls, but
            well under the smallest object (a float takes 24 bytes).
    """
    watch = list(watch)
    # With the plain malloc allocator (the sanitizer run) there are no blocks
    # to count, and ASan's spread of addresses keeps the runtime's own caches
    # filling for thousands of calls; LeakSanitizer watches memory there.
    memory = sys.getallocatedblocks() > 0
    started = memory and not tracemalloc.is_tracing()
    if started:
        tracemalloc.start()
    try:
        warm_up = max(10, calls // 10)
        _window(call, warm_up, raises, watch)
        first = _window(call, calls, raises, watch)
        second = _window(call, calls, raises, watch)
    finally:
        if started:
            tracemalloc.stop()
    name = label or getattr(call, "__name__", "call")
    # A leak of one block per ten calls still shows; noise from free lists
    # and caches stays well below.
    block_slack, byte_slack = max(20, calls // 10), max(2048, calls * bytes_per_call)
    problems = []
    for i, (a, b) in enumerate(zip(first[0], second[0])):
        if a > 0 and b > 0:
            problems.append(
                f"references to watched object {i} ({type(watch[i]).__name__}) "
                f"grew by {a} and {b} per {calls} calls"
            )
    if memory and first[1] > block_slack and second[1] > block_slack:
        problems.append(f"allocated blocks grew by {first[1]} and {second[1]} per {calls} calls")
    if memory and first[2] > byte_slack and second[2] > byte_slack:
        problems.append(
            f"traced memory grew by {first[2]} and {second[2]} bytes " f"per {calls} calls"
        )
    if problems:
        case.fail(f"{name} leaks: " + "; ".join(problems))


def fresh(value):
    """A number object of our own: small ints and interned texts are immortal,
    so their reference counts would show nothing."""
    return float(str(value))


@contextlib.contextmanager
def quiet():
    # Kept output would grow with every call and read as a leak.
    with mock.patch("builtins.print", lambda *args, **kwargs: None):
        yield


class LeakCase(unittest.TestCase):
    """Runs tables of (label, call, watched objects, expected error) cases
    through assert_no_leaks."""

    def rebind(self, owner, name, value):
        old = vars(owner).get(name)
        setattr(owner, name, value)
        self.addCleanup(setattr, owner, name, old)

    def folder(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        return folder.name

    def check(self, cases, calls=300, warm_up=0):
        """warm_up: calls made first, for the runtime's caches (file I/O,
        the import system) that take longer to settle than the leak check
        waits. Memory is traced from before them, so that what they take
        and later give back is counted both ways."""
        tracing = not tracemalloc.is_tracing() and sys.getallocatedblocks() > 0
        if tracing:
            tracemalloc.start()
            self.addCleanup(tracemalloc.stop)
        for label, call, watch, raises in cases:
            with self.subTest(label), quiet():
                for _ in range(warm_up):
                    try:
                        call()
                    except Exception:
                        pass
                assert_no_leaks(self, call, watch=watch, raises=raises, calls=calls, label=label)
