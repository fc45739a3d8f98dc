"""Progress of long work: one line on stderr, rewritten in place on a
terminal and absent when stderr is not one (a log or a pipe gets only the
results).

A Line shows texts at most a few times a second, cut to the terminal's
width; a Task is a Line that names its work and how far it has got; a
Meter turns "done of total" into the fraction, the rate and, once the rate
is known, the time left and the clock time at which the work should end.

A text is a label and its figures, which come in forms from the longest to
the shortest: the line takes the longest that fits beside the label, and
cuts the label rather than the figures, so the rate and the time left
stay readable on an 80-column terminal.
"""

import os
import sys
import threading
import time

_shown = []  # the lines on screen, so that an error line can clear them first

DEFAULT_COLUMNS = 80


def is_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def columns(stream):
    """The width of the terminal behind `stream`: $COLUMNS when set, else
    what the terminal says, else 80."""
    try:
        width = int(os.environ.get("COLUMNS", ""))
    except ValueError:
        width = 0
    if width <= 0:
        try:
            width = os.get_terminal_size(stream.fileno()).columns
        except (AttributeError, ValueError, OSError):
            width = 0
    return width if width > 0 else DEFAULT_COLUMNS


def fit(label, figures, width):
    """`label` and the longest form of `figures` that fit in `width`
    characters; when none does, the shortest form with the label cut."""
    figures = list(figures) or [""]
    for form in figures:
        if len(label) + len(form) <= width:
            return label + form
    form = figures[-1]
    room = width - len(form)
    if room >= 4:
        return label[: room - 3] + "..." + form
    return (label + form)[:width]


class Line:
    def __init__(self, stream=None, interval=0.2, clock=time.monotonic):
        self.stream = sys.stderr if stream is None else stream
        self.enabled = is_terminal(self.stream)
        # A dumb terminal takes a carriage return, not an erase sequence:
        # what a longer text left is overwritten with blanks instead.
        self.erase = os.environ.get("TERM", "") != "dumb"
        self.interval = interval
        self.clock = clock
        self._next = None
        self._length = 0
        self.shown = False

    def show(self, label, force=False, figures=("",)):
        """Puts `label` and a form of `figures` on the line; between two shows
        at least `interval` seconds pass unless `force`d (a first or a last
        state)."""
        if not self.enabled:
            return
        now = self.clock()
        if not force and self._next is not None and now < self._next:
            return
        self._next = now + self.interval
        # The last column left free: a full line would wrap on some terminals.
        text = fit(label, figures, columns(self.stream) - 1)
        self._write(text)
        if not self.shown:
            self.shown = True
            _shown.append(self)

    def _write(self, text):
        if self.erase:
            self.stream.write("\r" + text + "\x1b[K")
        else:
            self.stream.write("\r" + text.ljust(self._length))
        self._length = len(text)
        self.stream.flush()

    def due(self):
        """Whether a show() now would be drawn: lets a caller skip building
        the text on the many calls that would be dropped."""
        return self.enabled and (self._next is None or self.clock() >= self._next)

    def clear(self):
        if self.shown:
            if self.erase:
                self.stream.write("\r\x1b[K")
            else:
                self.stream.write("\r" + " " * self._length + "\r")
            self._length = 0
            self.stream.flush()
            self.shown = False
            if self in _shown:
                _shown.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.clear()
        return False


class Rate:
    """The time left of work known as a fraction done, from its pace: since
    the start, or, when it first reported nothing done, since the first
    fraction above 0 (setting up or counting states says nothing about the
    pace of the rest)."""

    def __init__(self, clock):
        self.clock = clock
        self.since = (clock(), 0.0)
        self.waited = False

    def left(self, fraction, settle):
        now = self.clock()
        if fraction <= 0.0:
            self.waited = True
            return None
        if self.waited:
            self.waited = False
            self.since = (now, fraction)
        since, start = self.since
        if not start < fraction < 1.0 or now - since < settle:
            return None
        return (now - since) * (1.0 - fraction) / (fraction - start)


class Task(Line):
    """Work known by its name, then as a fraction done: "what ..." from the
    start (with the time so far once it passes a second), "what: 40%, about
    3 s left" as it goes."""

    def __init__(self, what, stream=None, clock=time.monotonic):
        super().__init__(stream, clock=clock)
        self.what = what
        self.started = self.clock()
        self.rate = Rate(self.clock)

    def __enter__(self):
        self.note(self.what)
        return self

    def note(self, what):
        """The work goes on under another name (and its own clock)."""
        self.what = what
        self.started = self.clock()
        self.rate = Rate(self.clock)
        self.show(f"{what} ...", force=True)

    def fraction(self, done):
        if not self.due() and done < 1.0:
            return
        left = self.rate.left(done, settle=1.0)
        spent = self.clock() - self.started
        if done <= 0.0:
            # Not yet measured: only the time it has taken so far.
            so_far = f" {duration(spent)} so far" if spent >= 1 else ""
            self.show(f"{self.what} ...", force=True, figures=(so_far,))
            return
        figures = [f"{done:.0%}"]
        if left is not None:
            figures.insert(0, f"{done:.0%}, {time_left(left)}")
        self.show(f"{self.what}: ", force=True, figures=figures)


class Background:
    """`work(task)` on a thread of its own from now on, for its answer later.
    The odds module releases the GIL, so the work goes on beside the
    caller's (an estimate, say); the thread is a daemon, which the odds
    module lets the runtime end at exit (Ctrl+C meanwhile). `task` takes
    note(what) and fraction(done) as a Task does and keeps them for the
    progress line that `answer` shows while the caller waits."""

    def __init__(self, work):
        self._what, self._done = None, None
        self._answer = self._error = None
        self._thread = threading.Thread(target=self._run, args=(work,), daemon=True)
        self._thread.start()

    def note(self, what):
        self._what, self._done = what, None

    def fraction(self, done):
        self._done = done

    def _run(self, work):
        try:
            self._answer = work(self)
        except BaseException as error:  # the caller's, raised by answer()
            self._error = error

    def answer(self, what, stream=None):
        """The work's answer, or its error raised here; while it is awaited,
        a Task line named as the work last noted (else `what`)."""
        if self._thread.is_alive():
            with Task(self._what or what, stream) as task:
                while self._thread.is_alive():
                    self._thread.join(0.05)
                    if self._what is not None and self._what != task.what:
                        task.note(self._what)
                    if self._done is not None:
                        task.fraction(self._done)
        if self._error is not None:
            raise self._error
        return self._answer


def clear_line():
    """Erases every progress line still on screen (before an error line)."""
    for line in list(_shown):
        line.clear()


def time_left(seconds):
    text = duration(seconds)
    return f"{text} left" if text.startswith("under") else f"about {text} left"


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
        self.rate = Rate(clock)

    def _end(self, left):
        return time.strftime("%H:%M:%S", time.localtime(self.wall() + left))

    def forms(self, done):
        """The figures of `done` steps, longest first: the count, the rate,
        the time left and the end; then without the end, then in short."""
        elapsed = self.clock() - self.started
        share = f"{done / self.total:.0%}"
        count = f"{done:,} of {self.total:,} {self.unit} ({share})"
        if not (done > 0 and elapsed >= self.settle):
            return [count, share]
        rate = done / elapsed
        seconds = (self.total - done) / rate
        left = time_left(seconds)
        speed = f"{rate:,.0f} {self.unit}/s"
        return [
            f"{count}, {speed}, {left}, done at {self._end(seconds)}",
            f"{count}, {speed}, {left}",
            f"{share}, {speed}, {left}",
        ]

    def text(self, done):
        return self.forms(done)[0]

    def fraction_forms(self, fraction):
        """The same for work known only as a fraction done in [0, 1]."""
        fraction = min(max(fraction, 0.0), 1.0)
        elapsed = self.clock() - self.started
        done = f"{fraction:.0%} done"
        left = self.rate.left(fraction, self.settle)
        if left is not None:
            return [
                f"{done}, {time_left(left)}, done at {self._end(left)}",
                f"{done}, {time_left(left)}",
                f"{fraction:.0%}, {time_left(left)}",
            ]
        if elapsed >= self.settle:
            return [f"{done}, {duration(elapsed)} so far", done]
        return [done]

    def fraction_text(self, fraction):
        return self.fraction_forms(fraction)[0]
