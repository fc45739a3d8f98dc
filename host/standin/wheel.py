"""A fair roulette wheel with its own random generator.

Each user (the spin source, every virtual table) owns an instance, so that
seeding one never shifts the draws of another.
"""

import random

SINGLE = "single"
DOUBLE = "double"

# On a double-zero wheel the pocket "00" is reported as 37: an integer the
# bet tables of 1..36 never contain, so it loses like 0.
DOUBLE_ZERO = 37

_POCKETS = {SINGLE: 37, DOUBLE: 38}


class Wheel:
    def __init__(self, kind=SINGLE, seed=None):
        self._rng = random.Random(seed)
        self._kind = None
        self.use(kind)

    def use(self, kind):
        if kind not in _POCKETS:
            raise ValueError(f"unknown wheel {kind!r}; use 'single' or 'double'")
        self._kind = kind
        self._pockets = _POCKETS[kind]

    def seed(self, n):
        self._rng.seed(n)

    @property
    def kind(self):
        return self._kind

    @property
    def pockets(self):
        return self._pockets

    def spin(self):
        return self._rng.randrange(self._pockets)


def dozen_of(pocket):
    """1..3 for the dozen holding ``pocket``, None for 0 and 00."""
    if 1 <= pocket <= 36:
        return (pocket - 1) // 12 + 1
    return None


def column_of(pocket):
    """1..3 for the column holding ``pocket``, None for 0 and 00."""
    if 1 <= pocket <= 36:
        return (pocket - 1) % 3 + 1
    return None


def label(pocket, kind=SINGLE):
    """The pocket as printed on the wheel ("00" on a double-zero wheel)."""
    if kind == DOUBLE and pocket == DOUBLE_ZERO:
        return "00"
    return str(pocket)
