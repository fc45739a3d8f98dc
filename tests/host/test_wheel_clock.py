"""The spin source, the table's wheel and the virtual clock."""

import time
import unittest
from collections import Counter

import Percentages
import Rotora
from standin.clock import VirtualClock
from standin.wheel import DOUBLE_ZERO, column_of, dozen_of, label
from tests.host.support import CASINO, TABLE, SessionCase


class PercentagesTest(unittest.TestCase):
    def tearDown(self):
        Percentages.use_wheel("single")
        Percentages.seed(None)

    def spins(self, n):
        return [Percentages.spin_wheel() for _ in range(n)]

    def test_seed_repeats_the_spins(self):
        Percentages.seed(42)
        first = self.spins(200)
        Percentages.seed(42)
        self.assertEqual(self.spins(200), first)
        Percentages.seed(43)
        self.assertNotEqual(self.spins(200), first)

    def test_own_generator(self):
        # Seeding the spin source is not disturbed by the global random module.
        import random

        Percentages.seed(5)
        first = self.spins(50)
        Percentages.seed(5)
        random.seed(5)
        random.random()
        self.assertEqual(self.spins(50), first)

    def test_wheels_are_fair(self):
        # (kind, pockets); a fixed seed keeps this deterministic.
        for kind, pockets in [("single", 37), ("double", 38)]:
            with self.subTest(kind=kind):
                Percentages.use_wheel(kind)
                Percentages.seed(1)
                n = 200 * pockets
                counts = Counter(self.spins(n))
                self.assertEqual(set(counts), set(range(pockets)))
                self.assertTrue(all(isinstance(p, int) for p in counts))
                expected = n / pockets
                chi2 = sum((c - expected) ** 2 / expected for c in counts.values())
                # Far above the 99.9% point (about 70) would mean a biased wheel.
                self.assertLess(chi2, 80)

    def test_unknown_wheel_is_refused(self):
        with self.assertRaises(ValueError):
            Percentages.use_wheel("triple")


class PocketTest(unittest.TestCase):
    def test_dozens_and_columns(self):
        # (pocket, dozen, column)
        cases = [
            (0, None, None),
            (1, 1, 1),
            (12, 1, 3),
            (13, 2, 1),
            (24, 2, 3),
            (25, 3, 1),
            (35, 3, 2),
            (36, 3, 3),
            (DOUBLE_ZERO, None, None),
        ]
        for pocket, dozen, column in cases:
            with self.subTest(pocket=pocket):
                self.assertEqual(dozen_of(pocket), dozen)
                self.assertEqual(column_of(pocket), column)

    def test_double_zero_label(self):
        self.assertEqual(label(37, "double"), "00")
        self.assertEqual(label(0, "double"), "0")


class TableWheelTest(SessionCase):
    def pockets(self, rounds):
        return [self.session.table.pocket(r) for r in range(rounds)]

    def test_seeded_tables_repeat_and_ignore_the_spin_source(self):
        first = self.configure(seed=9).table
        a = [first.pocket(r) for r in range(100)]
        Percentages.seed(9)
        Percentages.spin_wheel()
        second = self.configure(seed=9).table
        # Asked in another order, the rounds still carry the same pockets.
        b = [second.pocket(r) for r in reversed(range(100))][::-1]
        self.assertEqual(a, b)
        self.assertNotEqual(a, [self.configure(seed=10).table.pocket(r) for r in range(100)])

    def test_double_zero_table(self):
        self.configure(wheel="double", seed=3)
        self.assertIn(DOUBLE_ZERO, self.pockets(2000))

    def test_result_check_gives_the_last_posted_pocket(self):
        self.configure(seed=4)
        self.clock.sleep(25 * 5 + 1)
        self.assertEqual(Rotora.result_check(CASINO, TABLE, 1), self.session.table.pocket(4))
        self.assertEqual(Rotora.result_check(CASINO, TABLE, 3), self.pockets(5)[:1:-1])


class ClockTest(unittest.TestCase):
    def test_virtual_clock(self):
        before = time.time()
        clock = VirtualClock()
        start = clock.time()
        self.assertGreaterEqual(start, before)
        self.assertLess(start - before, 60)
        clock.sleep(0)
        self.assertEqual(clock.time(), start)
        clock.sleep(3600 * 24)
        self.assertAlmostEqual(clock.time() - start, 86400)
        self.assertEqual(clock.elapsed, 86400)
        with self.assertRaises(ValueError):
            clock.sleep(-0.1)

    def test_fixed_start(self):
        self.assertEqual(VirtualClock(start=1000).time(), 1000.0)

    def test_real_time_module_drives_the_table(self):
        session = Rotora.Session(".", clock=time)
        self.assertEqual(session.table.phase(), "open")
        self.assertTrue(session.can_I_bet(CASINO, TABLE))


if __name__ == "__main__":
    unittest.main()
