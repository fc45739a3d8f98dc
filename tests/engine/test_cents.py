"""The native cent rounding is bit-identical to the runtime's round(x, 2),
on well over a million doubles chosen where rounding is delicate."""

import array
import importlib
import math
import os
import random
import sys
import unittest

PROBE_DIR = os.environ.get("QUILLON_PROBE_DIR")


def load_probe():
    if PROBE_DIR and PROBE_DIR not in sys.path:
        sys.path.insert(0, PROBE_DIR)
    return importlib.import_module("_cents_probe")


def around(x, ulps=2):
    """x and its neighbours up to `ulps` steps either side."""
    out = [x]
    up = down = x
    for _ in range(ulps):
        up, down = math.nextafter(up, math.inf), math.nextafter(down, -math.inf)
        out += [up, down]
    return out


def delicate_values():
    values = []
    for k in range(-100_000, 100_001):
        values += around(k / 100)  # every cent
        if k % 2:
            values += around(k / 200)  # every half cent: the ties
        values.append(k / 1000)
    rng = random.Random(1234)
    for _ in range(150_000):
        magnitude = 10 ** rng.uniform(-4, 15)
        x = rng.choice((1, -1)) * magnitude
        values.append(x)
        # The half cent nearest x, as a double, and its neighbours.
        values += around((math.floor(x * 100) + 0.5) / 100, 1)
    huge = [
        2.0**45 - 0.005,
        2.0**45,
        2.0**45 + 0.125,
        2.0**52 + 0.5,
        2.0**53,
        1e16 + 2,
        1e22,
        1e300,
        sys.float_info.max,
    ]
    tiny = [
        5e-324,
        2.2250738585072014e-308,
        0.004999999999999999,
        0.005,
        0.015,
        0.025,
        2.675,
        1.005,
        0.125,
        0.375,
    ]
    special = [math.inf, -math.inf, math.nan, -math.nan, 0.0, -0.0]
    for x in huge + tiny:
        values += [x, -x]
    return values + special


class CentRounding(unittest.TestCase):
    def test_bit_identical_to_the_runtimes_round(self):
        probe = load_probe()
        values = array.array("d", delicate_values())
        self.assertGreater(len(values), 1_000_000)
        expected = array.array("d", (round(x, 2) for x in values))
        got = array.array("d")
        got.frombytes(probe.round_all(values))
        self.assert_same_bits(values, got, expected)
        # Rounding a rounded value gives it back, which the native amounts
        # rely on to skip rounding twice.
        again = array.array("d")
        again.frombytes(probe.round_all(got))
        self.assert_same_bits(got, again, got)

    def assert_same_bits(self, values, got, expected):
        if got.tobytes() != expected.tobytes():
            bad = [
                (values[i], got[i], expected[i])
                for i in range(len(values))
                if got[i : i + 1].tobytes() != expected[i : i + 1].tobytes()
            ]
            self.fail(
                f"{len(bad)} of {len(values)} differ, for example "
                + ", ".join(f"{x!r}: {g!r} instead of {e!r}" for x, g, e in bad[:5])
            )
