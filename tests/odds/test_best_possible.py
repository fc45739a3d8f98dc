"""quillon_odds.best_possible: its policy played on the stand-in's wheel,
the figures measured independently beside Quillon's, its budget, progress
and interrupt, its arguments and leaks. The optimality checks (every policy
of small settings, the fair wheel, bold play) are the C++ tests'."""

import decimal
import math
import signal
import unittest

import quillon_odds
from standin.wheel import Wheel

from tests.support.alarm import Interrupted, alarm_interrupts
from tests.support.leaks import assert_no_leaks

# Pockets each bet covers (any of its kind wins as often); 0 and 00 (37) lose.
COVERED = {
    "two_dozens": set(range(1, 25)),
    "even_chance": set(range(1, 19)),
    "dozen": set(range(1, 13)),
    "six_line": set(range(1, 7)),
    "corner": {1, 2, 4, 5},
    "street": {1, 2, 3},
    "split": {1, 2},
    "straight": {17},
}
# What a win nets for each unit of the whole stake: two dozens win one of
# their two equal stakes.
NET = {
    "two_dozens": 0.5,
    "even_chance": 1,
    "dozen": 2,
    "six_line": 5,
    "corner": 8,
    "street": 11,
    "split": 17,
    "straight": 35,
}


def play(best, settings, wheel, runs, seed):
    """Plays the policy `runs` times on a seeded stand-in wheel: the share of
    runs that reached the goal, and each run's spins and loss."""
    _, initial, goal, _ = settings
    policy = {balance: (kind, stake) for balance, kind, stake in best.policy}
    spinner = Wheel(wheel, seed)
    won, spins, losses = 0, [], []
    for _ in range(runs):
        balance, spun = initial, 0
        while balance < initial + goal and balance in policy:
            kind, stake = policy[balance]
            spun += 1
            if spinner.spin() in COVERED[kind]:
                balance = round(balance + NET[kind] * stake, 2)
            else:
                balance = round(balance - stake, 2)
        won += balance >= initial + goal
        spins.append(spun)
        losses.append(initial - balance)
    return won / runs, spins, losses


def within(test, sample, mean, label):
    n = len(sample)
    sd = math.sqrt(sum((x - mean) ** 2 for x in sample) / n)
    test.assertLess(abs(math.fsum(sample) / n - mean), 4 * sd / math.sqrt(n) + 1e-12, label)


class PlayedOnTheWheel(unittest.TestCase):
    """The returned policy, played on the stand-in's wheel with a fixed seed,
    lands within four standard errors of its chance, spins and loss."""

    CASES = [
        ((1, 200, 50, 200), "single", {}),
        ((1, 200, 50, 200), "double", {}),
        ((1, 200, 50, 200), "single", {"table_max": 10}),
        ((1, 100, 10, 50), "double", {"bets": ["dozen", "straight"]}),
        ((1, 100, 30, 60), "single", {"chips": [0.5, 2, 5]}),
        ((2, 150, 40, 90), "single", {"bets": ["column", "split", "corner"], "table_max": 6}),
        ((1, 100, 10, 50), "single", {"bets": ["two_columns"], "table_max": 4}),
        ((1, 100, 30, 60), "double", {"bets": ["two_dozens", "straight"], "chips": [2, 5]}),
    ]

    def test_chance_spins_and_loss(self):
        for seed, (settings, wheel, options) in enumerate(self.CASES):
            with self.subTest(settings=settings, wheel=wheel, options=options):
                best = quillon_odds.best_possible(*settings, wheel, **options)
                runs = 20000
                chance, spins, losses = play(best, settings, wheel, runs, seed)
                error = math.sqrt(best.chance * (1 - best.chance) / runs)
                self.assertLess(abs(chance - best.chance), 4 * error, f"played {chance}")
                within(self, spins, best.spins, "spins")
                within(self, losses, best.loss, "loss")


class Figures(unittest.TestCase):
    # Measured by a value iteration of its own over whole units, every bet
    # of the table, single zero unless said, at most 1000 units a bet.
    MEASURED = [
        ((1, 200, 50, 200), "single", {"table_max": 1000}, 0.7903),
        ((1, 200, 50, 200), "double", {"table_max": 1000}, 0.7808),
        ((1, 2000, 500, 2000), "single", {"table_max": 1000}, 0.7907),
        ((1, 100, 10, 50), "single", {"table_max": 1000}, 0.8237),
        ((1, 200, 50, 200), "single", {"table_max": 10}, 0.7897),
    ]

    def test_measured_elsewhere(self):
        for settings, wheel, options, chance in self.MEASURED:
            with self.subTest(settings=settings, wheel=wheel, options=options):
                best = quillon_odds.best_possible(*settings, wheel, **options)
                self.assertAlmostEqual(best.chance, chance, delta=5e-5)

    def test_never_below_quillon(self):
        # Quillon's two dozens at the same base unit are on the menu, so no
        # progression of Quillon's, simulated or live, can do better; the
        # table maximum holds on each dozen as it does for the live run.
        one_bet = ["even_chance", "dozen", "six_line", "corner", "street", "split", "straight"]
        cases = [
            ((1, 200, 50, 200), "single", {}),
            ((1, 100, 1, 50), "double", {}),
            ((1, 100, 1, 2), "single", {}),
            ((2, 100, 40, 60), "double", {}),
            ((5, 200, 100, 150), "single", {}),
            ((1, 200, 50, 200), "single", {"table_max": 10}),
            ((1, 200, 50, 200), "double", {"table_max": 3, "mode": "Conservative"}),
            ((2, 150, 30, 100), "single", {"table_max": 40, "mode": "Conservative"}),
        ]
        for settings, wheel, live in cases:
            with self.subTest(settings=settings, wheel=wheel, live=live):
                if live:
                    quillon = quillon_odds.live_odds(*settings, wheel, **live).won
                else:
                    quillon = quillon_odds.exact_odds(*settings, wheel).goal
                table_max = {"table_max": live["table_max"]} if live else {}
                best = quillon_odds.best_possible(*settings, wheel, **table_max)
                self.assertGreaterEqual(best.chance, quillon)
                # Leaving the two dozens out leaves a menu that is no better.
                fewer = quillon_odds.best_possible(*settings, wheel, bets=one_bet, **table_max)
                self.assertLessEqual(fewer.chance, best.chance * (1 + 1e-13))
        # Two dozens alone with room for one loss: the first bet is all
        # there is, for Quillon as for the best system.
        only = quillon_odds.best_possible(1, 100, 1, 3, "single", bets=["two_dozens"])
        self.assertAlmostEqual(only.chance, 24 / 37, delta=1e-15)
        self.assertAlmostEqual(
            only.chance, quillon_odds.exact_odds(1, 100, 1, 3, "single").goal, delta=1e-15
        )
        self.assertEqual(only.policy[-1], (100, "two_dozens", 2))  # 1 on each

    def test_result_fields_and_amounts(self):
        best = quillon_odds.best_possible(1, 100, 10, 50, "fair")
        self.assertIsInstance(best, quillon_odds.BestPossible)
        self.assertAlmostEqual(best.chance, 50 / 60, delta=1e-15)
        self.assertEqual((best.loss, best.final_balance, best.balances), (0.0, 100.0, 60))
        self.assertEqual([b for b, _, _ in best.policy], list(range(51, 110)))
        self.assertTrue(all(type(b) is int and type(s) is int for b, _, s in best.policy))
        # Floats in, floats out; the grid of the chips, not the base unit.
        chips = quillon_odds.best_possible(1, 100.0, 10, 50, "single", chips=[0.5, 1])
        self.assertEqual(chips.balances, 120)
        self.assertEqual(chips.policy[0][0], 50.5)
        self.assertTrue(all(type(s) is float for _, _, s in chips.policy))
        self.assertEqual(
            quillon_odds.best_possible(
                wheel="single", max_loss=50, goal=10, initial_balance=100, base_unit=1
            ),
            quillon_odds.best_possible(1, 100, 10, 50, "single"),
        )

    def test_runs_that_make_no_spin(self):
        for settings, options, chance in [
            ((1, 100, 0, 50), {}, 1.0),
            ((1, 100, 10, 0.5), {}, 0.0),
            ((1, 100, 10, 50), {"table_max": 0.99}, 0.0),
        ]:
            with self.subTest(settings=settings, options=options):
                best = quillon_odds.best_possible(*settings, "single", **options)
                self.assertEqual((best.chance, best.spins, best.loss), (chance, 0.0, 0.0))


class BudgetProgressInterrupt(unittest.TestCase):
    def test_too_many_balances_before_any_work(self):
        seen = []
        with self.assertRaisesRegex(
            quillon_odds.OddsError, r"needs 250 balances, more than 249; use a larger unit"
        ):
            quillon_odds.best_possible(
                1, 200, 50, 200, "single", max_balances=249, progress=seen.append
            )
        self.assertEqual(seen, [])
        with self.assertRaisesRegex(quillon_odds.OddsError, "more than 20000"):
            quillon_odds.best_possible(0.01, 1000, 1000, 1000, "single")

    def test_progress(self):
        seen = []
        quillon_odds.best_possible(1, 4000, 2000, 4000, "single", progress=seen.append)
        self.assertGreater(len(seen), 1)
        self.assertTrue(all(type(f) is float and 0.0 <= f <= 1.0 for f in seen), seen)
        self.assertEqual(seen, sorted(seen))
        self.assertEqual(seen[-1], 1.0)

    def test_an_error_in_progress_ends_the_computation(self):
        class Stop(Exception):
            pass

        def progress(fraction):
            raise Stop

        with self.assertRaises(Stop):
            quillon_odds.best_possible(1, 4000, 2000, 4000, "single", progress=progress)

    def test_a_long_computation_stops_at_a_signal(self):
        alarm_interrupts(self)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        # Seconds of work: only the signal can end it early.
        with self.assertRaises(Interrupted):
            quillon_odds.best_possible(1, 10000, 10000, 10000, "single")


class Arguments(unittest.TestCase):
    def test_refused(self):
        D = decimal.Decimal
        cases = [
            ((D(1), 100, 10, 50, "single"), {}, TypeError, "base_unit.*Decimal"),
            ((0, 100, 10, 50, "single"), {}, ValueError, "'base_unit' must be above 0"),
            ((0.001, 100, 10, 50, "single"), {}, ValueError, "'base_unit' must be in whole cents"),
            ((1, 100.005, 10, 50, "single"), {}, ValueError, "'initial_balance'.*whole cents"),
            ((1, 100, 10, math.inf, "single"), {}, ValueError, "'max_loss' must be finite"),
            ((1, 100, 10, 50, "triple"), {}, ValueError, "'single', 'double' or 'fair'"),
            ((1, 100, 10, 50), {}, TypeError, "missing required argument 'wheel'"),
            ((1, 100, 10, 50, "single"), {"bets": ["red"]}, ValueError, "unknown bet 'red'"),
            ((1, 100, 10, 50, "single"), {"bets": "dozen"}, TypeError, "sequence of names"),
            ((1, 100, 10, 50, "single"), {"bets": []}, ValueError, "names no bet"),
            ((1, 100, 10, 50, "single"), {"bets": 3}, TypeError, "not iterable"),
            ((1, 100, 10, 50, "single"), {"chips": []}, ValueError, "holds no chip"),
            ((1, 100, 10, 50, "single"), {"chips": [1, 0]}, ValueError, "'chips' must be above 0"),
            ((1, 100, 10, 50, "single"), {"table_max": "10"}, TypeError, "table_max.*str"),
            ((1, 100, 10, 50, "single"), {"progress": 5}, TypeError, "callable or None"),
            ((1, 100, 10, 50, "single"), {"max_balances": 0}, ValueError, "positive int"),
            ((1, 100, 10, 50, "single"), {"threads": 2}, TypeError, "unexpected keyword"),
        ]
        for args, options, error, message in cases:
            with self.subTest(args=args, options=options):
                with self.assertRaisesRegex(error, message):
                    quillon_odds.best_possible(*args, **options)

    def test_no_leaks(self):
        settings = [1.0, 100.0, 10.0, 50.0]
        chips = [0.5, 1.0]
        assert_no_leaks(
            self,
            lambda: quillon_odds.best_possible(*settings, "single", chips=chips, table_max=5.0),
            watch=settings + chips,
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.best_possible(1, 100, 10, 50, "single", bets=["red"]),
            raises=ValueError,
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.best_possible(1, 100, 10, 50, "single", max_balances=5),
            raises=quillon_odds.OddsError,
            calls=300,
        )


if __name__ == "__main__":
    unittest.main()
