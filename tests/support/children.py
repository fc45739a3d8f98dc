"""Interrupting a child interpreter in the middle of long work.

    child, seen = start_until(self, [sys.executable, "-c", script], b"ready")
    lines = interrupt(self, child, seen, after=0.2)

The child prints a line starting with one of the markers once it is about to
enter the work; interrupt() sends it SIGINT a moment later and returns the
lines it printed, as a {first word: rest} dict.
"""

import os
import selectors
import signal
import subprocess
import time


def start_until(test, argv, *markers, env=None):
    """Starts argv (in `env`, when given) and reads its output until a line
    starts with one of `markers` (bytes); returns the child and what it
    printed so far."""
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    test.addCleanup(child.wait)
    test.addCleanup(child.kill)
    # Read by hand: a buffered reader may hold the line that select() would
    # have to announce.
    seen = b""
    with selectors.DefaultSelector() as sel:
        sel.register(child.stdout, selectors.EVENT_READ)
        while not any(line.split()[:1] in [[m] for m in markers] for line in seen.splitlines()):
            if not sel.select(timeout=60):
                test.fail("the child never reached its work")
            chunk = os.read(child.stdout.fileno(), 4096)
            if not chunk:
                test.fail(f"the child ended early: {child.stderr.read().decode()}")
            seen += chunk
    return child, seen


def interrupt(test, child, seen, after):
    """SIGINT `after` seconds into the work; the lines the child printed, and
    its error output. No KeyboardInterrupt within 10 seconds fails the test."""
    time.sleep(after)
    os.kill(child.pid, signal.SIGINT)
    try:
        out, err = child.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        test.fail("no KeyboardInterrupt 10 seconds after SIGINT")
    lines = dict(
        line.split(" ", 1) if " " in line else (line, "")
        for line in (seen + out).decode().splitlines()
    )
    return lines, err.decode()
