"""Quillon_Percentage and Quillon_Optimal_Base_Unit."""

import itertools
import random
import traceback

from tests.engine.fakes import EngineCase, Quillon, Recorder, Rotora
from tests.engine.model import baseline

# A fixed list of pockets long enough that runs start at varied places in it.
POCKETS = random.Random(3).choices(range(37), k=997)

PROGRESS = "Please wait while calculating the probability ..."
SEARCH = "Please wait while calculating the optimal base unit ..."


class Estimate(EngineCase):
    def test_runs_that_cannot_start_or_are_done_at_once(self):
        # The default spin source fails the test if a run spins.
        cases = [
            ((1, 100, 10, 1.5), 0.0),
            ((1, 100, 0, 50), 100.0),
            ((1, 100.25, 0, 50), 100.0),
            ((0, 100, 10, 50), 0.0),
        ]
        for settings, expected in cases:
            with self.subTest(settings=settings):
                got = Quillon.Quillon_Percentage(*settings, None, True)
                self.assertEqual((type(got), got), (float, expected))

    def test_progress_line_follows_the_truth_of_already_checked(self):
        for flag, prints in [
            (False, True),
            (None, True),
            (0, True),
            ("", True),
            ([], True),
            (True, False),
            (1, False),
            ("no", False),
            ([0], False),
        ]:
            with self.subTest(flag=flag):
                lines = self.printed()
                Quillon.Quillon_Percentage(1, 100, 10, 1.5, None, flag)
                self.assertEqual(lines, [(PROGRESS,)] if prints else [])

    def test_the_line_comes_before_the_first_run(self):
        events = []
        self.rebind("print", lambda *a: events.append("print"))
        self.rebind("Quillon_Simulator", lambda *a: events.append("run") or "no")
        Quillon.Quillon_Percentage(1, 100, 10, 50, None, False)
        self.assertEqual(events[:2], ["print", "run"])
        self.assertEqual(len(events), 10001)

    def test_a_failing_truth_test_ends_the_call_before_any_run(self):
        class NoTruth:
            def __bool__(self):
                raise RuntimeError("no truth")

        runs = self.rebind("Quillon_Simulator", Recorder(lambda *a: "yes"))
        lines = self.printed()
        with self.assertRaisesRegex(RuntimeError, "no truth"):
            Quillon.Quillon_Percentage(1, 100, 10, 50, None, NoTruth())
        self.assertEqual((runs.calls, lines), ([], []))

    def test_counts_the_runs_that_answer_yes(self):
        class Yes:
            def __eq__(self, other):
                return other == "yes"

        for successes, answer, expected in [
            (875, "yes", 8.75),
            (1, "yes", 0.01),
            (9999, "yes", 99.99),
            (3333, "yes", 33.33),
            (5000, Yes(), 50.0),
            (5000, "YES", 0.0),
            (5000, True, 0.0),
        ]:
            with self.subTest(successes=successes, answer=answer):
                answers = itertools.chain([answer] * successes, itertools.repeat("no"))
                runs = self.rebind("Quillon_Simulator", Recorder(lambda *a: next(answers)))
                settings = (0.5, 100.0, 10, 50)
                self.assertEqual(Quillon.Quillon_Percentage(*settings, "user", True), expected)
                self.assertEqual(len(runs.calls), 10000)
                self.assertTrue(all(c == (settings, {}) for c in runs.calls))

    def test_final_rounding_goes_through_the_namespace_round(self):
        self.rebind("Quillon_Simulator", lambda *a: "no")
        rounded = self.rebind("round", Recorder(lambda value, digits: "rounded"))
        self.assertEqual(Quillon.Quillon_Percentage(1, 100, 10, 50, None, True), "rounded")
        self.assertEqual(rounded.calls, [((0.0, 2), {})])

    def test_same_share_as_the_model_on_the_same_spins(self):
        for settings in [(1, 100, 10, 50), (0.25, 20.0, 5, 7.5), (2, 100, 30, 100)]:
            for source in ("fair", "cycle"):
                results = []
                for estimate in (Quillon.Quillon_Percentage, baseline.Quillon_Percentage):
                    if source == "fair":
                        self.spin_source(lambda rng=random.Random(7): rng.randrange(37))
                    else:
                        self.spin_source(itertools.cycle(POCKETS).__next__)
                    results.append(estimate(*settings, None, True))
                with self.subTest(settings=settings, source=source):
                    self.assertEqual(results[0], results[1])
                    self.assertTrue(0.0 < results[0] < 100.0)

    def test_username_is_not_touched(self):
        class Untouchable:
            def __getattribute__(self, name):
                raise AssertionError(f"touched: {name}")

        self.assertEqual(Quillon.Quillon_Percentage(1, 100, 10, 1.5, Untouchable(), True), 0.0)

    def test_errors_of_a_run_reach_the_caller_with_both_entries(self):
        count = itertools.count()

        def spin():
            if next(count) == 5000:
                raise LookupError("wheel jammed")
            return 1

        self.spin_source(spin)
        try:
            Quillon.Quillon_Percentage(1, 100, 10, 50, None, True)
        except LookupError as error:
            names = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
        self.assertEqual(
            names[1:], ["Quillon.Quillon_Percentage", "Quillon.Quillon_Simulator", "spin"]
        )

    def test_a_rebound_simulator_error_reaches_the_caller(self):
        def failing(*args):
            raise ZeroDivisionError("host simulator")

        self.rebind("Quillon_Simulator", failing)
        with self.assertRaisesRegex(ZeroDivisionError, "host simulator"):
            Quillon.Quillon_Percentage(1, 100, 10, 50, None, True)


class Search(EngineCase):
    def setUp(self):
        self.lines = self.printed()

    def estimates(self, table):
        """Rebinds Quillon_Percentage to answer from {base unit: percentage}."""
        return self.rebind("Quillon_Percentage", Recorder(lambda u, *rest: table[u]))

    def search(self, initial=100, goal=10, max_loss=50, username="user"):
        return Quillon.Quillon_Optimal_Base_Unit(
            "casino", "table", "EUR", initial, goal, max_loss, username
        )

    def test_inadmissible_candidates_get_no_estimate(self):
        self.base_units([0.5, 1, 2])
        estimates = self.estimates({0.5: 40.0, 1: 60.0})
        self.assertEqual(self.search(max_loss=1.5), (1, 60.0))
        self.assertEqual(
            estimates.calls,
            [((0.5, 100, 10, 1.5, "user", True), {}), ((1, 100, 10, 1.5, "user", True), {})],
        )

    def test_picks_the_best_and_the_earliest_among_equals(self):
        cases = [
            ([1, 2, 5], {1: 20.0, 2: 70.0, 5: 70.0}, (2, 70.0)),
            ([5, 2, 1], {1: 20.0, 2: 70.0, 5: 70.0}, (5, 70.0)),
            ([1, 2], {1: 0.0, 2: 0.0}, (1, 0.0)),
            # Nothing admissible: the host's first candidate, even so.
            ([60, 70], {}, (60, 0.0)),
            ([60, 1], {1: 0.0}, (60, 0.0)),
        ]
        for candidates, table, expected in cases:
            with self.subTest(candidates=candidates):
                self.base_units(candidates)
                self.estimates(table)
                self.assertEqual(self.search(), expected)

    def test_admissibility_compares_with_goal_balance_and_loss_in_order(self):
        compared = []

        class Candidate:
            def __init__(self, name, passes):
                self.name, self.passes = name, passes

            def __le__(self, other):
                compared.append((self.name, other))
                return next(self.passes)

        a = Candidate("a", iter([True, True, True]))
        b = Candidate("b", iter([True, False]))
        c = Candidate("c", iter([False]))
        self.base_units([a, b, c])
        estimates = self.rebind("Quillon_Percentage", Recorder(lambda *args: 10.0))
        self.assertEqual(self.search(initial=100, goal=10, max_loss=50), (a, 10.0))
        self.assertEqual(
            compared, [("a", 10), ("a", 100), ("a", 50), ("b", 10), ("b", 100), ("c", 10)]
        )
        self.assertEqual(len(estimates.calls), 1)

    def test_goal_zero_admits_only_candidates_up_to_zero(self):
        self.base_units([1, 0, -1])
        estimates = self.estimates({0: 100.0, -1: 100.0})
        self.assertEqual(self.search(goal=0), (0, 100.0))
        self.assertEqual([c[0][0] for c in estimates.calls], [0, -1])

    def test_own_estimates_on_the_real_runs(self):
        # 1.5 equals the loss limit: admissible, but its runs cannot start.
        self.base_units([0.5, 1.5, 3])
        self.spin_source(itertools.cycle(POCKETS).__next__)
        got = self.search(initial=100, goal=10, max_loss=1.5)
        self.spin_source(itertools.cycle(POCKETS).__next__)
        expected = Quillon.Quillon_Percentage(0.5, 100, 10, 1.5, None, True)
        self.assertEqual(got, (0.5, expected))
        self.assertGreater(expected, 0.0)

    def test_host_call_and_print_come_first(self):
        events = []
        self.rebind("print", lambda *a: events.append(("print",) + a))
        self.patch(Rotora, "get_base_units", lambda *a: events.append(("host",) + a) or [1])
        self.rebind("Quillon_Percentage", lambda *a: events.append("estimate") or 5.0)
        self.assertEqual(self.search(), (1, 5.0))
        self.assertEqual(
            events, [("print", SEARCH), ("host", "casino", "table", "EUR"), "estimate"]
        )

    def test_the_winner_is_the_hosts_own_object(self):
        candidates = (10**30 // 10**30, 2.0)
        self.base_units(candidates)
        self.estimates({1: 5.0, 2.0: 9.0})
        winner, best = self.search()
        self.assertIs(winner, candidates[1])

    def test_namespace_max_and_list_index(self):
        self.base_units([1, 2, 3])
        self.estimates({1: 5.0, 2: 9.0, 3: 7.0})
        self.rebind("max", lambda values: min(values))
        self.assertEqual(self.search(), (1, 5.0))
        self.rebind("max", lambda values: 42.0)
        with self.assertRaisesRegex(ValueError, "42.0 is not in list"):
            self.search()

    def test_host_and_candidate_failures(self):
        def unavailable(*args):
            raise ConnectionError("table offline")

        cases = [
            ("no candidates", lambda *a: [], ValueError, "empty"),
            ("one-pass candidates", lambda *a: iter([1, 2]), TypeError, "subscriptable"),
            ("host error", unavailable, ConnectionError, "table offline"),
            ("not iterable", lambda *a: 5, TypeError, "not iterable"),
            ("uncomparable candidate", lambda *a: ["1"], TypeError, "not supported"),
        ]
        self.estimates({1: 5.0, 2: 6.0})
        for name, answer, error, text in cases:
            with self.subTest(name):
                self.patch(Rotora, "get_base_units", answer)
                with self.assertRaisesRegex(error, text):
                    self.search()

    def test_rotora_is_looked_up_at_every_call(self):
        other = type("OtherHost", (), {"get_base_units": staticmethod(lambda *a: [7])})
        self.rebind("Rotora", other)
        self.estimates({7: 1.0})
        self.assertEqual(self.search(), (7, 1.0))
