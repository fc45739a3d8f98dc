"""Stand-in for the host's spin source: one pocket per call from a fair
wheel (0..36, or 0..37 with 37 for "00" on a double-zero wheel)."""

from standin.wheel import Wheel

_wheel = Wheel()


def spin_wheel():
    return _wheel.spin()


def seed(n):
    """Make the following spins reproducible."""
    _wheel.seed(n)


def use_wheel(kind):
    """ "single" (37 pockets) or "double" (38 pockets, 37 stands for 00)."""
    _wheel.use(kind)
