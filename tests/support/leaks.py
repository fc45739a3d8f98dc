"""Leak checks for extension functions.

assert_no_leaks() calls a function many times after a warm-up and tells a
leak from noise by how growth scales with the number of calls: a leak adds
the same amount per call, so it grows with every batch and twice as much
over twice the calls; caches, free lists and the allocator's pools grow by
bursts that do not keep pace with the calls, and stop.

It measures `ROUNDS` rounds, each a batch of `calls` calls and one of twice
as many, and reports a measure (the reference count of each watched object,
the process's allocated blocks, tracemalloc-traced memory) only when, in
every round, it grew by more than its rate per call in both batches and
grew more over the longer one; what the measuring itself keeps is taken
off first. A level that stays within a band narrower than the rate times
all the measured calls (9 x `calls`) therefore never fails, however its
bursts are timed; a leak of twice the rate shows in every round.

    from tests.support.leaks import assert_no_leaks
    assert_no_leaks(self, lambda: Quillon.process_data(form), watch=[form])
    assert_no_leaks(self, lambda: Quillon.process_data([]), raises=AttributeError)
"""

import contextlib
import gc
import itertools
import sys
import tempfile
import tracemalloc
import unittest
from unittest import mock

ROUNDS = 3

# Growth per call taken for a leak, half the smallest leak to be caught: a
# reference or a block on every tenth call, and 80 bytes (a small list with
# its number takes more) on every tenth call. An object of the smallest
# size (16 bytes) shows in the block count.
REFS_PER_CALL = 0.05
BLOCKS_PER_CALL = 0.05
BYTES_PER_CALL = 4


def _measure(watch, memory):
    gc.collect()
    return (
        [sys.getrefcount(o) for o in watch],
        sys.getallocatedblocks() if memory else 0,
        tracemalloc.get_traced_memory()[0] if memory else 0,
    )


def _batch(call, calls, raises, watch, memory):
    """Growth of each measure over `calls` calls: the watched objects'
    reference counts, then allocated blocks, then traced bytes."""
    # An error's traceback gives this frame an object of its own, kept until
    # it returns; made first, it is there at both ends.
    sys._getframe()
    before = _measure(watch, memory)
    # repeat(), not range(): a loop variable past the cached small numbers
    # would be one more object alive at the end than at the start.
    for _ in itertools.repeat(None, calls):
        if raises is None:
            call()
        else:
            try:
                call()
            except raises:
                pass
            else:
                raise AssertionError(f"expected {raises} on every call")
    after = _measure(watch, memory)
    refs = [b - a for a, b in zip(before[0], after[0])]
    return refs + [after[1] - before[1], after[2] - before[2]]


def _grows_with_calls(rounds, calls, per_call):
    """rounds: (growth over `calls` calls, growth over twice as many)."""
    return all(
        short > per_call * calls and long > per_call * 2 * calls and long > short
        for short, long in rounds
    )


def assert_no_leaks(case, call, *, watch=(), raises=None, calls=1000, label=None):
    """Fails `case` (a TestCase) when `call()` leaks.

    watch   objects whose reference count must not grow;
    raises  exception type(s) that every call must raise (an error path);
    calls   calls in the shorter batch of a round (a few hundred for a quick
            call, so that a leak on every tenth call stands out of one-off
            bursts; a few dozen will do for calls that run for milliseconds
            without allocating).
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
        _batch(call, max(10, calls // 10), raises, watch, memory)
        # What a batch keeps of its own measuring, taken off each batch.
        own = _batch(call, 0, raises, watch, memory)
        rounds = [
            (
                _batch(call, calls, raises, watch, memory),
                _batch(call, 2 * calls, raises, watch, memory),
            )
            for _ in range(ROUNDS)
        ]
    finally:
        if started:
            tracemalloc.stop()
    name = label or getattr(call, "__name__", "call")
    measures = [
        (f"references to watched object {i} ({type(o).__name__})", REFS_PER_CALL)
        for i, o in enumerate(watch)
    ]
    if memory:
        measures += [("allocated blocks", BLOCKS_PER_CALL), ("traced memory", BYTES_PER_CALL)]
    problems = []
    for i, (what, per_call) in enumerate(measures):
        growth = [(short[i] - own[i], long[i] - own[i]) for short, long in rounds]
        if _grows_with_calls(growth, calls, per_call):
            shown = ", ".join(f"{short} then {long}" for short, long in growth)
            problems.append(f"{what} grew by {shown} per {calls} then {2 * calls} calls")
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
