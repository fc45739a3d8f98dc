"""Quillon_Simulator: the progression on scripted spins, number semantics
against the plain-Python model, the spin source and its errors."""

import decimal
import fractions
import itertools
import math
import random
import signal
import types

from tests.engine.fakes import EngineCase, Percentages, Quillon, builtin_round
from tests.engine.model import baseline

D, F = decimal.Decimal, fractions.Fraction
WIN, LOSS = 1, 0


class SeededSpins:
    """An endless fair wheel; two with the same seed answer the same pockets."""

    def __init__(self, seed):
        self._rng = random.Random(seed)
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return self._rng.randrange(37)


class ScriptedRuns(EngineCase):
    """u = 1, initial balance 100, goal 10, max loss 50 unless told."""

    def run_on(self, pockets, u=1, initial=100, goal=10, max_loss=50):
        script = self.spins(pockets)
        answer = Quillon.Quillon_Simulator(u, initial, goal, max_loss)
        self.assertEqual(script.calls, len(pockets), "every scripted spin and no more")
        return answer

    def test_progressions(self):
        cases = [
            # Ten wins at the starting stake: +1 each, 110 reached.
            ("wins only", [WIN] * 10, "yes"),
            # Stakes 2, 6, 10, 14, 18: the fifth is placed at 68 >= 50 + 18.
            ("losses only", [LOSS] * 5, "no"),
            # Stakes 2, 6, 10; balance 98, 92, 97: below the peak, stake 8;
            # then 89 + 12 = 101 is a new peak and nine wins of 1 follow.
            ("loss loss win", [LOSS, LOSS, WIN, WIN] + [WIN] * 9, "yes"),
            # Stakes 2, 6: 98, then 101, a new peak at the starting stake.
            ("loss win", [LOSS, WIN] + [WIN] * 9, "yes"),
            # 98, 92, 82, 68 (stake 14 won: 89, stake 12), 95 (stake 10),
            # then exactly 100 again: the peak counts, stake 2, ten more wins.
            ("back to the peak", [LOSS, LOSS, LOSS, WIN, WIN, WIN] + [WIN] * 10, "yes"),
        ]
        for name, pockets, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.run_on(pockets), expected)

    def test_winning_and_losing_pockets(self):
        # Goal 1, max loss 2: the first spin decides the run.
        for pocket, expected in [
            (1, "yes"),
            (12, "yes"),
            (25, "yes"),
            (36, "yes"),
            (0, "no"),
            (13, "no"),
            (24, "no"),
            (37, "no"),
            (-1, "no"),
            (2**70, "no"),
            (12.0, "yes"),
            (12.5, "no"),
            (math.nan, "no"),
            (math.inf, "no"),
            (True, "yes"),
            (False, "no"),
            (D(25), "yes"),
            (F(7, 1), "yes"),
            (F(1, 2), "no"),
            ("12", "no"),
            (None, "no"),
            ((1,), "no"),
        ]:
            with self.subTest(pocket=pocket):
                self.assertEqual(self.run_on([pocket], goal=1, max_loss=2), expected)

    def test_other_results_are_compared_with_the_members_in_order(self):
        asked = []

        class Pocket:
            def __eq__(self, other):
                asked.append(other)
                return other == 26

            __hash__ = None

        self.assertEqual(self.run_on([Pocket()], goal=1, max_loss=2), "yes")
        self.assertEqual(asked, list(range(1, 13)) + [25, 26])

    def test_runs_that_make_no_spin(self):
        cases = [
            ("goal met at the start", dict(goal=0), "yes"),
            ("goal met, several decimals", dict(initial=100.25, goal=0), "yes"),
            ("negative goal", dict(goal=-5), "yes"),
            ("first stake beyond the loss limit", dict(max_loss=1.99), "no"),
            ("loss limit exactly the first stake", dict(max_loss=2), None),
            ("base unit 0", dict(u=0), "no"),
            ("base unit 0, goal 0", dict(u=0, goal=0), "yes"),
            ("negative base unit", dict(u=-1), "no"),
            ("base unit whose loss step also rounds to nothing", dict(u=0.001), "no"),
            ("NaN base unit", dict(u=math.nan), "no"),
            ("NaN balance", dict(initial=math.nan), "no"),
            ("NaN goal", dict(goal=math.nan), "no"),
            ("NaN loss limit", dict(max_loss=math.nan), "no"),
            ("infinite stake", dict(u=math.inf), "no"),
        ]
        for name, settings, expected in cases:
            with self.subTest(name):
                if expected is None:  # one spin: 100 >= 98 + 2, then 98 < 98 + 6
                    self.assertEqual(self.run_on([LOSS], **settings), "no")
                else:
                    self.assertEqual(self.run_on([], **settings), expected)

    def test_keywords_and_results_are_the_two_texts(self):
        self.spins([WIN] * 10)
        answer = Quillon.Quillon_Simulator(max_loss=50, goal=10, initial_balance=100, base_unit=1)
        self.assertIs(type(answer), str)
        self.assertEqual(answer, "yes")


class AgainstTheModel(EngineCase):
    """Same seeded spins for the module and the plain-Python model: the same
    answer after the same number of spins."""

    def assert_same_runs(self, settings, seeds=range(3)):
        for seed in seeds:
            module_spins = self.spin_source(SeededSpins(seed))
            got = Quillon.Quillon_Simulator(*settings)
            model_spins = self.spin_source(SeededSpins(seed))
            expected = baseline.Quillon_Simulator(*settings)
            self.assertEqual(
                (got, module_spins.calls),
                (expected, model_spins.calls),
                f"settings {settings}, seed {seed}",
            )

    def test_random_float_and_int_settings(self):
        rng = random.Random(2024)
        kinds = [
            lambda: rng.randint(1, 5),
            lambda: builtin_round(rng.uniform(0.01, 5), 2),
            lambda: builtin_round(rng.uniform(0.001, 5), 3),
            lambda: rng.uniform(0.01, 5),
        ]
        for _ in range(400):
            u = rng.choice(kinds)()
            initial = rng.choice([100, 100.0, 55.55, builtin_round(rng.uniform(10, 500), 2)])
            goal = rng.choice([10, 0.5, builtin_round(rng.uniform(0, 100), 2), rng.uniform(0, 50)])
            max_loss = rng.choice([50, 20.5, builtin_round(rng.uniform(0, 300), 2)])
            with self.subTest(settings=(u, initial, goal, max_loss)):
                self.assert_same_runs((u, initial, goal, max_loss), seeds=[rng.random()])

    def test_other_number_types(self):
        big = 2**60
        cases = [
            (D("0.5"), D("100"), D("10"), D("50")),
            (D("0.333"), D("100.005"), D("10"), D("50")),
            (F(1, 3), F(100), F(21, 2), F(50)),
            (F(1, 3), 100, 10, 50),
            (big, big * 100, big * 10, big * 50),
            (1, 2**53 + 1, 10, 50),
            # Either side of the largest int that runs on native amounts.
            (1, 2**44 + 1, 10, 50),
            (2**40, 2**44, 2**44, 2**44),
            (True, 100, 10, 50),
            (1, 100.0, F(10), D(50).__int__()),
        ]
        for settings in cases:
            with self.subTest(settings=settings):
                self.assert_same_runs(settings)

    def test_subclasses_keep_their_own_arithmetic(self):
        class Chips(int):
            def __rmul__(self, k):
                return Chips(int(self) * k + 1)  # a house that takes a chip

        class Money(float):
            def __round__(self, n=None):
                return Money(math.floor(self * 10) / 10)

        for settings in [
            (Chips(1), 100, 10, 50),
            (Money(1.26), 100, 10, 50),
            (1, Money(100.0), 10, 50),
        ]:
            with self.subTest(settings=settings):
                self.assert_same_runs(settings)

    def test_a_stake_of_nothing_that_grows_after_a_loss(self):
        # round(2u, 2) is 0 but round(4u, 2) is 0.01: the run plays on.
        for u in (0.00125, 0.0013, 0.002, 0.0025, D("0.002"), F(1, 500)):
            with self.subTest(u=u):
                self.assert_same_runs((u, 100, 0.05, 5))
        spins = self.spin_source(SeededSpins(7))
        Quillon.Quillon_Simulator(0.002, 100, 0.05, 5)
        self.assertGreater(spins.calls, 0)

    def test_mixed_decimal_and_float_fail_as_the_runtime_does(self):
        self.spins([])
        with self.assertRaises(TypeError):
            Quillon.Quillon_Simulator(D(1), 100.0, 10, 50)


class RoundingThroughTheNamespace(EngineCase):
    def recording_round(self, log, fn=builtin_round):
        def recorded(value, digits):
            log.append((value, digits))
            return fn(value, digits)

        return recorded

    def test_a_rebound_round_does_every_rounding(self):
        module_log, model_log = [], []
        self.rebind("round", self.recording_round(module_log))
        self.spins([LOSS, LOSS, WIN] + [WIN] * 10)
        got = Quillon.Quillon_Simulator(1.5, 100.0, 10, 50)
        self.patch(baseline, "round", self.recording_round(model_log))
        self.spins([LOSS, LOSS, WIN] + [WIN] * 10)
        self.assertEqual(got, baseline.Quillon_Simulator(1.5, 100.0, 10, 50))
        self.assertEqual(module_log, model_log)
        self.assertEqual(module_log[:3], [(100.0, 2), (100.0, 2), (3.0, 2)])

    def test_round_rebound_by_a_spin_takes_over_from_that_spin(self):
        # Rounds to tenths: a visible change of the later amounts.
        coarse = lambda value, digits: builtin_round(value, 1)  # noqa: E731
        for at_spin in (1, 2, 5):
            for pockets in (
                [LOSS, LOSS, WIN, LOSS, WIN, WIN, LOSS],
                [WIN, LOSS, WIN, WIN, LOSS, LOSS, WIN],
            ):
                answers = []
                for owner in (Quillon, baseline):
                    log = []
                    script = itertools.cycle(pockets)

                    def spin():
                        spin.calls += 1
                        if spin.calls == at_spin:
                            self.patch(owner, "round", self.recording_round(log, coarse))
                        return next(script)

                    spin.calls = 0
                    self.spin_source(spin)
                    simulate = (Quillon if owner is Quillon else baseline).Quillon_Simulator
                    answers.append((simulate(0.35, 100.0, 3.3, 20), spin.calls, log))
                    self.doCleanups()
                with self.subTest(at_spin=at_spin, pockets=pockets):
                    self.assertEqual(answers[0], answers[1])
                    self.assertTrue(answers[0][2], "the new round was used")


class SpinSource(EngineCase):
    def test_percentages_and_spin_wheel_are_looked_up_at_every_spin(self):
        calls = []

        class OtherHost:
            @staticmethod
            def spin_wheel():
                calls.append("other")
                return WIN

        def first_spin():
            calls.append("first")
            self.rebind("Percentages", OtherHost)
            return WIN

        self.spin_source(first_spin)
        self.assertEqual(Quillon.Quillon_Simulator(1, 100, 10, 50), "yes")
        self.assertEqual(calls, ["first"] + ["other"] * 9)

    def test_spin_wheel_replaced_on_the_module(self):
        calls = []

        def first_spin():
            calls.append("first")
            Percentages.spin_wheel = lambda: calls.append("second") or LOSS
            return WIN

        self.spin_source(first_spin)
        self.assertEqual(Quillon.Quillon_Simulator(1, 100, 1.5, 2), "no")
        self.assertEqual(calls, ["first", "second"])

    def test_every_change_of_a_module_spin_source_is_seen_at_the_next_spin(self):
        # The engine remembers spin_wheel of a plain module; each way a host
        # can change what `Percentages.spin_wheel` means must show at once.
        def through_the_dict(module, calls):
            vars(module)["spin_wheel"] = lambda: calls.append("second") or LOSS

        def module_getattr(module, calls):
            del module.spin_wheel
            module.__getattr__ = lambda name: lambda: calls.append("second") or LOSS

        def module_subclass(module, calls):
            class Served(types.ModuleType):
                @property
                def spin_wheel(self):
                    return lambda: calls.append("second") or LOSS

            module.__class__ = Served

        def deleted(module, calls):
            del module.spin_wheel

        for change in (through_the_dict, module_getattr, module_subclass, deleted):
            with self.subTest(change=change.__name__):
                calls = []
                module = types.ModuleType("Percentages")

                def first_spin():
                    calls.append("first")
                    change(module, calls)
                    return WIN

                module.spin_wheel = lambda: LOSS
                self.rebind("Percentages", module)
                Quillon.Quillon_Simulator(1, 100, 10, 50)  # remembered: a plain module
                module.spin_wheel = first_spin
                if change is deleted:
                    with self.assertRaises(AttributeError):
                        Quillon.Quillon_Simulator(1, 100, 1.5, 2)
                    self.assertEqual(calls, ["first"])
                else:
                    self.assertEqual(Quillon.Quillon_Simulator(1, 100, 1.5, 2), "no")
                    self.assertEqual(calls, ["first", "second"])

    def test_error_of_the_spin_source_reaches_the_caller_unchanged(self):
        error = LookupError("wheel jammed")

        def jammed():
            raise error

        self.spin_source(jammed)
        with self.assertRaises(LookupError) as caught:
            Quillon.Quillon_Simulator(1, 100, 10, 50)
        self.assertIs(caught.exception, error)

    def test_error_of_a_membership_comparison_reaches_the_caller(self):
        class Bad:
            def __eq__(self, other):
                raise ArithmeticError("no comparing")

        self.spins([Bad()])
        with self.assertRaisesRegex(ArithmeticError, "no comparing"):
            Quillon.Quillon_Simulator(1, 100, 10, 50)

    def test_missing_percentages_is_a_name_error(self):
        self.rebind("Percentages", None)
        del Quillon.Percentages
        with self.assertRaises(NameError):
            Quillon.Quillon_Simulator(1, 100, 10, 50)


class BadInput(EngineCase):
    def test_non_numeric_amounts_fail_before_any_spin(self):
        # The default spin source fails the test if it is ever called.
        for settings in [
            ("1", 100, 10, 50),
            (1, "100", 10, 50),
            (1, 100, "10", 50),
            (1, 100, 10, None),
            (None, 100, 10, 50),
            ([1], 100, 10, 50),
        ]:
            with self.subTest(settings=settings), self.assertRaises(TypeError):
                Quillon.Quillon_Simulator(*settings)

    def test_argument_errors_before_any_work(self):
        for args, kwargs in [
            ((1, 100), {}),
            ((1, 100, 10, 50, 0), {}),
            ((1, 100, 10), {"max_los": 50}),
            ((1, 100, 10, 50), {"goal": 10}),
            ((1, 100, 10), {"base_unit": 1}),
        ]:
            with self.subTest(args=args, kwargs=kwargs), self.assertRaises(TypeError):
                Quillon.Quillon_Simulator(*args, **kwargs)


class Interrupts(EngineCase):
    """The spin source is C code that trips a signal and returns None (a
    loss): only the engine's own check can notice the signal while the run,
    without a loss limit, goes on."""

    def test_a_pending_signal_stops_the_run_within_a_few_hundred_spins(self):
        class Stopped(Exception):
            pass

        def handler(signum, frame):
            raise Stopped

        self.addCleanup(signal.signal, signal.SIGUSR1, signal.signal(signal.SIGUSR1, handler))
        for call in (
            lambda: Quillon.Quillon_Simulator(1, 100, 10, math.inf),
            lambda: Quillon.Quillon_Percentage(1, 100, 10, math.inf, None, True),
        ):
            signals = iter([signal.SIGUSR1] * 1000)
            self.spin_source(map(signal.raise_signal, signals).__next__)
            with self.assertRaises(Stopped):
                call()
            # Interrupts are answered every 128 spins, or at the next run.
            self.assertGreaterEqual(signals.__length_hint__(), 1000 - 128)
