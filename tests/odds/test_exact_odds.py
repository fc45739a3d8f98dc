"""quillon_odds.exact_odds: against every spin sequence the simulator can
play, against the reference search, against the 10000-run estimate on the
stand-in's fair wheel, its guard, its budget and progress, its arguments, and
an interrupt from outside."""

import decimal
import math
import re
import signal
import sys
import textwrap
import types
import unittest

import Percentages
import Quillon
import quillon_odds

from tests.support.alarm import Interrupted, alarm_interrupts
from tests.support.children import interrupt, start_until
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


class AgainstTheReference(unittest.TestCase):
    """The level sweep against the state-by-state reference search
    (reference=True): the same states and figures to 1e-12."""

    CASES = [
        ((1, 100, 10, 50), "single"),
        ((1, 100, 10, 50), "double"),
        ((1.0, 200.0, 50.0, 200.0), "single"),
        ((0.5, 100, 20, 60), "double"),  # an int start, half units
        ((0.1, 10.0, 2.0, 5.0), "single"),  # the stake drifts in its last bits
        ((0.1, 20, 3, 8), "double"),
        ((0.3, 50.5, 5, 30), "single"),
        ((0.3, 50.5, 5, 30), "double"),
        ((1, 100.37, 10, 50), "single"),  # a balance in cents
        ((0.25, 100.37, 5.5, 20.25), "double"),
        ((0.05, 3.0, 0.5, 2.0), "single"),
        # loop tests that are ties in cents, which the stake's drift decides
        ((0.2, 50.5, 5, 30), "single"),
        ((0.2, 50.5, 5, 30), "double"),
        ((0.1, 100.37, 3, 20), "single"),
        ((0.05, 20.5, 2, 10), "double"),
        ((0.005, 0.5, 0.1, 0.3), "single"),  # half-cent payouts: the reference's own path
        ((0.002, 100, 0.05, 5), "single"),  # the stake starts at 0
        ((2, 100, 40, 60), "double"),
    ]

    def test_same_states_and_figures(self):
        for settings, wheel in self.CASES:
            with self.subTest(settings=settings, wheel=wheel):
                want = quillon_odds.exact_odds(*settings, wheel, reference=True)
                got = quillon_odds.exact_odds(*settings, wheel)
                self.assertEqual(got.states, want.states)
                for field in ("goal", "loss_limit"):
                    self.assertAlmostEqual(getattr(got, field), getattr(want, field), delta=1e-12)
                for field in ("spins", "final_balance", "loss"):
                    self.assertAlmostEqual(
                        getattr(got, field),
                        getattr(want, field),
                        delta=1e-12 * max(1.0, abs(getattr(want, field))),
                    )

    def test_a_cycling_unit_is_refused_by_both(self):
        errors = []
        for reference in (False, True):
            with self.assertRaises(quillon_odds.OddsError) as caught:
                quillon_odds.exact_odds(0.003, 1, 1, 0.5, "single", reference=reference)
            errors.append(str(caught.exception))
        self.assertEqual(errors[0], errors[1])


class AgainstTheEstimate(unittest.TestCase):
    """Quillon_Percentage on the stand-in's fair wheel lands within four
    standard errors of the exact chance."""

    CASES = [
        ((1, 100, 10, 50), "single"),
        ((1, 100, 10, 50), "double"),
        ((2, 100, 40, 60), "single"),
        ((0.5, 50.0, 5.0, 30.0), "single"),
        ((5, 200, 100, 150), "double"),
        ((0.002, 100, 0.05, 5), "single"),  # the stake starts at 0, grows after a loss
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
                self.assertLess(abs(estimate - p), 4 * error, f"estimate {estimate}, exact {p}")


class Figures(unittest.TestCase):
    def test_runs_that_make_no_spin(self):
        cases = [
            # settings, chance of the goal
            ((1, 100, 0, 50), 1.0),
            ((1, 100, 10, 1), 0.0),
            ((0, 100, 10, 50), 0.0),
            ((0.001, 100, 10, 50), 0.0),  # the stake rounds to nothing
        ]
        for settings, goal in cases:
            with self.subTest(settings=settings):
                odds = quillon_odds.exact_odds(*settings, "single")
                self.assertEqual(
                    (odds.goal, odds.loss_limit, odds.spins, odds.states), (goal, 1 - goal, 0.0, 1)
                )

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
        odds = quillon_odds.exact_odds(
            wheel="single", max_loss=50, goal=10, initial_balance=100, base_unit=1
        )
        self.assertIsInstance(odds, quillon_odds.Odds)
        self.assertEqual(odds, quillon_odds.exact_odds(1, 100, 10, 50, "single"))
        self.assertEqual(len(odds), 6)
        self.assertEqual(odds.goal, odds[0])
        self.assertEqual(odds.states, odds[5])


class Guard(unittest.TestCase):
    def test_a_unit_whose_stake_steps_make_a_cycle(self):
        # 0.003: two and four units both round to one cent, so a loss and a
        # win below the peak can bring a run back where it was; the player
        # is told so in those terms.
        with self.assertRaisesRegex(
            quillon_odds.OddsError,
            r"base unit 0.003 has no exact odds: .* raises the stake by 0.01 and a win lowers "
            r"it by 0.01 rather than by half",
        ):
            quillon_odds.exact_odds(0.003, 1, 1, 0.5, "single")
        self.assertTrue(issubclass(quillon_odds.OddsError, RuntimeError))

    def test_a_long_search_stops_at_a_signal(self):
        alarm_interrupts(self)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        # Seconds of work on every core: only the signal can end it early.
        with self.assertRaises(Interrupted):
            quillon_odds.exact_odds(0.1, 200, 50, 200, "single")


class BudgetProgressThreads(unittest.TestCase):
    # About a second of work on two threads: the progress is asked for
    # several times.
    LONG = (0.25, 2000, 200, 2000)

    def test_a_passed_budget(self):
        for settings, reference in [
            ((1, 1000, 100, 500), False),
            ((1, 1000, 100, 500), True),
            ((0.1, 100, 10, 50), False),
            ((1, 100, 10**9, 50), False),
        ]:
            with self.subTest(settings=settings, reference=reference):
                with self.assertRaisesRegex(
                    quillon_odds.OddsError,
                    r"(more than 5000 states \((stopped at \d+|their cells alone.*|projected: .*)\)"
                    r"|would need about \d+ states, more than 5000 .*); use the estimate",
                ):
                    quillon_odds.exact_odds(
                        *settings, "single", max_states=5000, reference=reference
                    )
        # The budget counts the states the answer reports.
        odds = quillon_odds.exact_odds(1, 100, 10, 50, "single")
        self.assertEqual(
            quillon_odds.exact_odds(1, 100, 10, 50, "single", max_states=odds.states), odds
        )
        # Whole cents are projected from the top level, swept on its own
        # before the sweep: beyond the budget is refused before any
        # progress, with the command of the estimate.
        for settings in [(1, 1000, 100, 500), (0.25, 5000, 5000, 5000), (0.5, 1000.25, 200, 1000)]:
            with self.subTest(settings=settings):
                seen = []
                command = (
                    "scripts/run estimate --base-unit {} --balance {} --goal {} --max-loss {}"
                ).format(*settings)
                with self.assertRaisesRegex(quillon_odds.OddsError, re.escape(command)):
                    quillon_odds.exact_odds(
                        *settings,
                        "single",
                        max_states=10**6,
                        progress=seen.append,
                    )
                self.assertEqual(max(seen, default=0.0), 0.0, "a refusal after some work")

    def test_float_units_far_past_the_budget_are_refused_before_the_sweep(self):
        # Their cells fit the default budget; the runs of their stakes'
        # doubles do not, which the first cells of the top level tell.
        for settings in [(0.05, 200, 50, 200), (0.1, 200, 200, 200), (0.2, 500, 500, 250)]:
            with self.subTest(settings=settings):
                seen = []
                command = (
                    "scripts/run estimate --base-unit {} --balance {} --goal {} --max-loss {}"
                ).format(*settings)
                with self.assertRaisesRegex(
                    quillon_odds.OddsError,
                    r"cells of the top level\); " + re.escape("use the estimate: " + command),
                ):
                    quillon_odds.exact_odds(*settings, "single", progress=seen.append)
                self.assertEqual(max(seen, default=0.0), 0.0, "a refusal after some work")

    def test_progress(self):
        seen = []
        odds = quillon_odds.exact_odds(*self.LONG, "single", threads=2, progress=seen.append)
        self.assertGreater(len(seen), 1)
        self.assertTrue(all(type(f) is float and 0.0 <= f <= 1.0 for f in seen), seen)
        self.assertEqual(seen, sorted(seen))
        self.assertEqual(seen[-1], 1.0)
        self.assertEqual(odds, quillon_odds.exact_odds(*self.LONG, "single"))

    def test_an_error_in_progress_ends_the_computation(self):
        class Stop(Exception):
            pass

        fractions = []

        def progress(fraction):
            fractions.append(fraction)
            raise Stop

        for reference in (False, True):
            with self.subTest(reference=reference):
                fractions.clear()
                with self.assertRaises(Stop):
                    quillon_odds.exact_odds(
                        *self.LONG, "single", threads=2, progress=progress, reference=reference
                    )
                self.assertEqual(len(fractions), 1)
                self.assertLess(fractions[0], 1.0, "called before the end")

    def test_any_number_of_threads_gives_the_same_figures(self):
        for settings in [(1, 300, 60, 200), (0.1, 20, 3, 8)]:
            with self.subTest(settings=settings):
                one = quillon_odds.exact_odds(*settings, "single", threads=1)
                for threads in (3, 100, None):
                    self.assertEqual(
                        quillon_odds.exact_odds(*settings, "single", threads=threads), one
                    )


class Arguments(unittest.TestCase):
    def test_refused(self):
        D = decimal.Decimal
        cases = [
            ((D(1), 100, 10, 50, "single"), TypeError, "base_unit.*Decimal"),
            ((1, True, 10, 50, "single"), TypeError, "initial_balance.*bool"),
            ((1, 100, "10", 50, "single"), TypeError, "goal.*str"),
            ((1, 100, 10, 50, "single", 0.5), TypeError, "takes 5 positional arguments"),
            ((1, 100, 10, 50, "triple"), ValueError, "'triple'"),
            ((1, 100, 10, 50, None), ValueError, "None"),
            ((1, 100, 10, 50), TypeError, "missing required argument 'wheel'"),
        ]
        for args, error, message in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(error, message):
                    quillon_odds.exact_odds(*args)

    def test_refused_options(self):
        cases = [
            ({"progress": 5}, TypeError, "progress.*callable or None, not int"),
            ({"max_states": 0}, ValueError, "max_states.*positive int"),
            ({"max_states": -3}, ValueError, "max_states.*positive int"),
            ({"max_states": 2.5}, TypeError, "max_states.*int, not float"),
            ({"threads": 0}, ValueError, "threads.*positive int"),
            ({"threads": "4"}, TypeError, "threads.*int, not str"),
            ({"reference": 1}, TypeError, "reference.*bool, not int"),
            ({"rounds": 3}, TypeError, "unexpected keyword argument 'rounds'"),
        ]
        for options, error, message in cases:
            with self.subTest(options=options):
                with self.assertRaisesRegex(error, message):
                    quillon_odds.exact_odds(1, 100, 10, 50, "single", **options)

    def test_amounts_that_cannot_be_searched(self):
        # max_states=1 would stop any search at once with OddsError: the
        # ValueError shows that the amounts were refused before any work.
        cases = [
            (math.inf, "must be finite, not inf"),
            (-math.inf, "must be finite, not -inf"),
            (math.nan, "must be finite, not nan"),
            (1e300, "too large to search"),
            (2.0**40, "too large to search"),
            (2**40, "too large to search"),
            (10**30, "too large to search"),
            (-(2**70), "too large to search"),
        ]
        for position, name in [
            (2, "goal"),
            (3, "max_loss"),
            (1, "initial_balance"),
            (0, "base_unit"),
        ]:
            for amount, message in cases:
                with self.subTest(name=name, amount=amount):
                    settings = [1, 100, 10, 50]
                    settings[position] = amount
                    with self.assertRaisesRegex(ValueError, f"'{name}'.*{message}"):
                        quillon_odds.exact_odds(*settings, "single", max_states=1)

    def test_no_leaks(self):
        settings = [1.0, 100.0, 10.0, 50.0]
        assert_no_leaks(
            self, lambda: quillon_odds.exact_odds(*settings, "single"), watch=settings, calls=300
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.exact_odds(0.003, 1, 1, 0.5, "single"),
            raises=quillon_odds.OddsError,
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.exact_odds(1, 100, 10, 50, "triple"),
            raises=ValueError,
            calls=300,
        )

        def progress(fraction):
            pass

        assert_no_leaks(
            self,
            lambda: quillon_odds.exact_odds(
                *settings, "single", progress=progress, threads=2, reference=False
            ),
            watch=settings + [progress],
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.exact_odds(1, 100, 10, 50, "single", max_states=10),
            raises=quillon_odds.OddsError,
            calls=300,
        )


class Interrupt(unittest.TestCase):
    """Ctrl-C ends a computation of any size on any path, in a child process
    whose computation would otherwise run for minutes. How soon is not
    measured (a loaded machine may hold the child back), only that it comes
    well inside a generous deadline, and that the memory is given back."""

    CHILD = textwrap.dedent(
        """
        import resource, sys, time
        import quillon_odds

        def rss_mb():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * resource.getpagesize() / 2 ** 20

        args, options = eval(sys.argv[1])
        print("ready", flush=True)
        try:
            quillon_odds.exact_odds(*args, "single", **options)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        else:
            print("returned", flush=True)
        print("rss", rss_mb(), flush=True)
    """
    )

    CASES = [
        # The sweep of far more states than the default budget, which would
        # refuse them before any work.
        ((0.01, 1000, 100, 500), {"max_states": 10**15}),  # every core
        ((0.01, 1000, 100, 500), {"max_states": 10**15, "threads": 1}),
        # Minutes, state by state: the same search as the sweep hands
        # half-cent payouts to (which stop within seconds at its memory cap).
        ((0.1, 100, 10, 50), {"reference": True}),
    ]

    def test_ctrl_c_ends_every_computation(self):
        for args, options in self.CASES:
            with self.subTest(args=args, options=options):
                child, seen = start_until(
                    self, [sys.executable, "-c", self.CHILD, repr((args, options))], b"ready"
                )
                lines, err = interrupt(self, child, seen, after=1.5)  # well into the work
                self.assertIn("interrupted", lines, err)
                self.assertLess(float(lines["rss"]), 300, "memory kept after the interrupt")


if __name__ == "__main__":
    unittest.main()
