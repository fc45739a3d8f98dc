"""Clocks the virtual table can be driven by.

The table reads only ``clock.time()``; whoever plays at it sleeps through
``clock.sleep()``.  Giving the engine the same clock object as its ``time``
binding keeps both on one timeline, so a VirtualClock run of many hours
finishes at once.  The real ``time`` module fits the same shape.
"""

import time as _time


class VirtualClock:
    """Seconds that pass only when someone sleeps.

    Starts at the real wall-clock time of its creation so that dates and
    e-mail headers derived from it still look current.
    """

    def __init__(self, start=None):
        self._start = _time.time() if start is None else float(start)
        self._elapsed = 0.0

    def time(self):
        return self._start + self._elapsed

    def sleep(self, seconds):
        if seconds < 0:
            # Same refusal as time.sleep, so a bad pause is not hidden.
            raise ValueError("sleep length must be non-negative")
        self._elapsed += seconds

    @property
    def elapsed(self):
        """Virtual seconds slept since creation."""
        return self._elapsed

    def __repr__(self):
        return f"VirtualClock(elapsed={self._elapsed!r})"
