"""Progress of long work: one line on stderr, rewritten in place on a
terminal and absent when stderr is not one (a log or a pipe gets only the
results).

A Line shows texts at most a few times a second; a Task is a Line that
names its work and how far it has got; a Meter turns "done of total" into
the fraction, the rate and, once the rate is known, the time left and the
clock time at which the work should end.
"""

import shutil
import sys
import time

_shown = []  # the lines on screen, so that an error line can clear them first


def is_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


class Line:
    def __init__(self, stream=None, interval=0.2, clock=time.monotonic):
        self.stream = sys.stderr if stream is None else stream
        self.enabled = is_terminal(self.stream)
        self.interval = interval
        self.clock = clock
        self._next = None
        self.shown = False

    def show(self, text, force=False):
        """Puts `text` on the line; between two shows at least `interval`
        seconds pass unless `force`d (a first or a last state)."""
        if not self.enabled:
            return
        now = self.clock()
        if not force and self._next is not None and now < self._next:
            return
        self._next = now + self.interval
        width = shutil.get_terminal_size().columns - 1
        # \r back to the start, \x1b[K erases what a longer text left.
        self.stream.write("\r" + text[: max(width, 20)] + "\x1b[K")
        self.stream.flush()
        if not self.shown:
            self.shown = True
            _shown.append(self)

    def due(self):
        """Whether a show() now would be drawn: lets a caller skip building
        the text on the many calls that would be dropped."""
        return self.enabled and (self._next is None or self.clock() >= self._next)

    def clear(self):
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False
            if self in _shown:
                _shown.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.clear()
        return False


class Task(Line):
    """Work known by its name, then as a fraction done: "what ..." from the
    start, "what: 40%, about 3 s left" as it goes."""

    def __init__(self, what, stream=None, clock=time.monotonic):
        super().__init__(stream, clock=clock)
        self.what = what
        self.started = self.clock()

    def __enter__(self):
        self.note(self.what)
        return self

    def note(self, what):
        """The work goes on under another name (and its own clock)."""
        self.what = what
        self.started = self.clock()
        self.show(f"{what} ...", force=True)

    def fraction(self, done):
        if not self.due() and done < 1.0:
            return
        spent = self.clock() - self.started
        left = (
            f", about {spent / done - spent:.0f} s left" if 0.0 < done < 1.0 and spent > 1 else ""
        )
        self.show(f"{self.what}: {done:.0%}{left}", force=True)


def clear_line():
    """Erases every progress line still on screen (before an error line)."""
    for line in list(_shown):
        line.clear()


def duration(seconds):
    seconds = max(0, round(seconds))
    if seconds < 1:
        return "under 1 s"
    if seconds < 60:
        return f"{seconds} s"
    minutes, s = divmod(seconds, 60)
    if minutes < 60:
        return f"{minutes} min {s:02d} s"
    hours, m = divmod(minutes, 60)
    return f"{hours} h {m:02d} min"


class Meter:
    """Work of `total` steps started now. The rate is only stated after
    `settle` seconds, when it says something about the rest."""

    def __init__(self, total, unit, clock=time.monotonic, wall=time.time, settle=0.5):
        self.total = total
        self.unit = unit
        self.clock = clock
        self.wall = wall
        self.settle = settle
        self.started = clock()

    def text(self, done):
        elapsed = self.clock() - self.started
        parts = [f"{done:,} of {self.total:,} {self.unit} ({done / self.total:.0%})"]
        if done > 0 and elapsed >= self.settle:
            rate = done / elapsed
            left = (self.total - done) / rate
            parts.append(f"{rate:,.0f} {self.unit}/s")
            parts.append(
                f"about {duration(left)} left, done at "
                f"{time.strftime('%H:%M:%S', time.localtime(self.wall() + left))}"
            )
        return ", ".join(parts)

    def fraction_text(self, fraction):
        """The same for work known only as a fraction done in [0, 1]."""
        fraction = min(max(fraction, 0.0), 1.0)
        elapsed = self.clock() - self.started
        text = f"{fraction:.0%} done"
        if 0.0 < fraction < 1.0 and elapsed >= self.settle:
            left = elapsed * (1.0 - fraction) / fraction
            text += (
                f", about {duration(left)} left, done at "
                f"{time.strftime('%H:%M:%S', time.localtime(self.wall() + left))}"
            )
        elif elapsed >= self.settle:
            text += f", {duration(elapsed)} so far"
        return text
