"""quillon_odds.exact_odds: against every spin sequence the simulator can
play, against the 10000-run estimate on the stand-in's fair wheel, its guard
and its arguments."""

import decimal
import math
import random
import signal
import types
import unittest

import Percentages
import Quillon
import quillon_odds

from tests.support.leaks import assert_no_leaks

WIN_POCKET, LOSS_POCKET = 1, 0
WIN_CHANCE = {"single": 24 / 37, "double": 24 / 38}


class _MoreSpins(Exception):
    """The simulator asked for a spin beyond the scripted prefix."""


def every_run(settings, wheel, depth):
    """Each spin sequence Quillon_Simulator can play, up to `depth` spins:
    (chances of the finished sequences that answered "yes", of those that
    answered "no", their spins weighted by chance, chance still running)."""
    p = WIN_CHANCE[wheel]
    yes, no, spins, running = [], [], [], []
    saved = Quillon.Percentages
    try:
        prefixes = [()]
        while prefixes:
            prefix = prefixes.pop()
            pockets = iter(prefix)

            def spin():
                for win in pockets:
                    return WIN_POCKET if win else LOSS_POCKET
                raise _MoreSpins

            Quillon.Percentages = types.SimpleNamespace(spin_wheel=spin)
            chance = math.prod(p if win else 1 - p for win in prefix)
            try:
                answer = Quillon.Quillon_Simulator(*settings)
            except _MoreSpins:
                if len(prefix) == depth:
                    running.append(chance)
                else:
                    prefixes += [prefix + (True,), prefix + (False,)]
                continue
            (yes if answer == "yes" else no).append(chance)
            spins.append(chance * len(prefix))
    finally:
        Quillon.Percentages = saved
    return math.fsum(yes), math.fsum(no), math.fsum(spins), math.fsum(running)


class AgainstEverySpinSequence(unittest.TestCase):
    # Each leaves its first peak; a return to the peak (loss, loss, win,
    # loss, win, win) needs a loss limit of 23 units or more.
    CASES = [
        ((1, 30, 2, 24), "single"),
        ((1, 30, 2, 24), "double"),
        ((1, 30, 3, 27), "single"),
        ((0.1, 3.0, 0.2, 2.4), "single"),
        ((0.05, 1.5, 0.15, 1.3), "double"),
        ((1, 30.0, 3, 24.0), "single"),
    ]

    def test_chances_and_spins(self):
        for settings, wheel in self.CASES:
            with self.subTest(settings=settings, wheel=wheel):
                yes, no, spins, running = every_run(settings, wheel, depth=50)
                self.assertLess(running, 1e-12, "cut too early to compare")
                odds = quillon_odds.exact_odds(*settings, wheel)
                slack = running + 1e-13
                self.assertAlmostEqual(odds.goal, yes, delta=slack)
                self.assertAlmostEqual(odds.loss_limit, no, delta=slack)
                self.assertAlmostEqual(odds.spins, spins, delta=1e-9)
                self.assertAlmostEqual(odds.loss, settings[1] - odds.final_balance, delta=1e-12)


class AgainstTheEstimate(unittest.TestCase):
    """Quillon_Percentage on the stand-in's fair wheel lands within four
    standard errors of the exact chance."""

    CASES = [
        ((1, 100, 10, 50), "single"),
        ((1, 100, 10, 50), "double"),
        ((2, 100, 40, 60), "single"),
        ((0.5, 50.0, 5.0, 30.0), "single"),
        ((5, 200, 100, 150), "double"),
        ((0.002, 100, 0.05, 5), "single"),   # the stake starts at 0, grows after a loss
    ]

    def setUp(self):
        try:
            Quillon.Quillon_Percentage(1, 100, 0, 50, None, True)
        except (AttributeError, NotImplementedError) as error:
            self.skipTest(f"Quillon_Percentage is not implemented yet: {error}")
        self.addCleanup(Percentages.use_wheel, "single")

    def test_estimate_within_four_standard_errors(self):
        for seed, (settings, wheel) in enumerate(self.CASES):
            with self.subTest(settings=settings, wheel=wheel):
                Percentages.use_wheel(wheel)
                Percentages.seed(seed)
                estimate = Quillon.Quillon_Percentage(*settings, None, True) / 100
                p = quillon_odds.exact_odds(*settings, wheel).goal
                self.assertTrue(0.02 < p < 0.98, "a case whose spread means something")
                error = math.sqrt(p * (1 - p) / 10000)
                self.assertLess(abs(estimate - p), 4 * error,
                                f"estimate {estimate}, exact {p}")


class Figures(unittest.TestCase):
    def test_runs_that_make_no_spin(self):
        cases = [
            # settings, chance of the goal
            ((1, 100, 0, 50), 1.0),
            ((1, 100, 10, 1), 0.0),
            ((0, 100, 10, 50), 0.0),
            ((0.001, 100, 10, 50), 0.0),      # the stake rounds to nothing
        ]
        for settings, goal in cases:
            with self.subTest(settings=settings):
                odds = quillon_odds.exact_odds(*settings, "single")
                self.assertEqual((odds.goal, odds.loss_limit, odds.spins, odds.states),
                                 (goal, 1 - goal, 0.0, 1))

    def test_the_same_run_in_int_and_float_amounts(self):
        whole = quillon_odds.exact_odds(1, 100, 10, 50, "single")
        real = quillon_odds.exact_odds(1.0, 100.0, 10.0, 50.0, "single")
        self.assertAlmostEqual(whole.goal, real.goal, delta=1e-14)
        self.assertAlmostEqual(whole.final_balance, real.final_balance, delta=1e-11)
        self.assertAlmostEqual(whole.goal + whole.loss_limit, 1.0, delta=1e-14)

    def test_a_double_zero_wheel_is_worse(self):
        single = quillon_odds.exact_odds(1, 100, 10, 50, "single")
        double = quillon_odds.exact_odds(1, 100, 10, 50, "double")
        self.assertLess(double.goal, single.goal)
        self.assertGreater(double.loss, single.loss)
        self.assertGreater(single.loss, 0, "the house keeps its edge")

    def test_keywords_and_the_result_fields(self):
        odds = quillon_odds.exact_odds(wheel="single", max_loss=50, goal=10,
                                       initial_balance=100, base_unit=1)
        self.assertIsInstance(odds, quillon_odds.Odds)
        self.assertEqual(odds, quillon_odds.exact_odds(1, 100, 10, 50, "single"))
        self.assertEqual(len(odds), 6)
        self.assertEqual(odds.goal, odds[0])
        self.assertEqual(odds.states, odds[5])


class Guard(unittest.TestCase):
    def test_a_unit_whose_stake_steps_make_a_cycle(self):
        # 0.003: two and four units both round to one cent, so a loss and a
        # win below the peak can bring a run back where it was.
        with self.assertRaisesRegex(quillon_odds.OddsError, "seen again on the current path"):
            quillon_odds.exact_odds(0.003, 1, 1, 0.5, "single")
        self.assertTrue(issubclass(quillon_odds.OddsError, RuntimeError))

    def test_a_long_search_stops_at_a_signal(self):
        class Interrupted(Exception):
            pass

        def interrupt(signum, frame):
            raise Interrupted

        previous = signal.signal(signal.SIGALRM, interrupt)
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        self.addCleanup(signal.setitimer, signal.ITIMER_REAL, 0)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        # Minutes of work: only the signal can end it early.
        with self.assertRaises(Interrupted):
            quillon_odds.exact_odds(0.1, 100, 10, 50, "single")


class Arguments(unittest.TestCase):
    def test_refused(self):
        D = decimal.Decimal
        cases = [
            ((D(1), 100, 10, 50, "single"), TypeError, "base_unit.*Decimal"),
            ((1, True, 10, 50, "single"), TypeError, "initial_balance.*bool"),
            ((1, 100, "10", 50, "single"), TypeError, "goal.*str"),
            ((1, 100, 10, 2**60, "single"), OverflowError, "max_loss"),
            ((1, 100, 10, 50, "triple"), ValueError, "'triple'"),
            ((1, 100, 10, 50, None), ValueError, "None"),
            ((1, 100, 10, 50), TypeError, "missing required argument 'wheel'"),
        ]
        for args, error, message in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(error, message):
                    quillon_odds.exact_odds(*args)

    def test_no_leaks(self):
        settings = [1.0, 100.0, 10.0, 50.0]
        assert_no_leaks(self, lambda: quillon_odds.exact_odds(*settings, "single"),
                        watch=settings, calls=300)
        assert_no_leaks(self, lambda: quillon_odds.exact_odds(0.003, 1, 1, 0.5, "single"),
                        raises=quillon_odds.OddsError, calls=300)
        assert_no_leaks(self, lambda: quillon_odds.exact_odds(1, 100, 10, 50, "triple"),
                        raises=ValueError, calls=300)


if __name__ == "__main__":
    unittest.main()
