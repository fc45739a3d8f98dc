"""An interrupt on a timer, as Ctrl+C would come: for tests of long work that
only a signal can end early."""

import signal


class Interrupted(Exception):
    """What the alarm raises in the main thread."""


def alarm_interrupts(test):
    """From now until `test` ends, SIGALRM raises Interrupted; arm it with
    signal.setitimer(signal.ITIMER_REAL, seconds). The handler before and a
    disarmed timer come back at the end."""

    def interrupt(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGALRM, interrupt)
    test.addCleanup(signal.signal, signal.SIGALRM, previous)
    test.addCleanup(signal.setitimer, signal.ITIMER_REAL, 0)
