"""quillon_odds.live_odds, live_odds_grid and run_length: against every
pocket sequence Quillon_Strategy itself can play on small settings (both
modes, low table maximums, pair changes), against the simulator's exact odds
where the two games coincide, against many virtual sessions on the stand-in
table, and their arguments."""

import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

import Quillon
import quillon_odds
import Rotora

from quillon_app.play import clock_datetime
from tests.live.doubles import LiveFixture
from tests.support.alarm import Interrupted, alarm_interrupts
from tests.support.host import PlainTable
from tests.support.leaks import assert_no_leaks

P_SINGLE = 24 / 37
OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")


class _MoreResults(Exception):
    """The run asked for a result beyond the scripted prefix."""


class WinOrLose(PlainTable):
    """A plain table whose every pass bets and reads its result: the pocket
    is a win or a loss for whatever targets were clicked in that pass."""

    DOZENS = {1: range(1, 13), 2: range(13, 25), 3: range(25, 37)}
    COLUMNS = {i: range(i, 37, 3) for i in (1, 2, 3)}

    def __init__(self, wins, table_max):
        super().__init__(table_max)
        self.wins = iter(wins)
        self.clicked = []
        self.reads = 0

    def click_on_twelve(self, casino, table, index):
        self.clicked.append(self.DOZENS[index])

    def click_on_column(self, casino, table, index):
        self.clicked.append(self.COLUMNS[index])

    def result_check(self, casino, table, count):
        for win in self.wins:
            self.reads += 1
            targets, self.clicked = self.clicked, []
            return targets[0][0] if win else 0
        raise _MoreResults


class EveryPocketSequence(LiveFixture):
    """The exact figures are the chance-weighted sums over every sequence of
    wins and losses that Quillon_Strategy plays, up to a depth."""

    def every_run(self, settings, money, table_max, depth):
        """(chance of each outcome, expected spins, expected final balance,
        chance still running at the cut)."""
        totals = dict.fromkeys(OUTCOMES, 0.0)
        spins = balance = running = 0.0
        prefixes = [()]
        while prefixes:
            prefix = prefixes.pop()
            self.log.clear()
            table = WinOrLose(prefix, table_max)
            Quillon.Rotora = table
            row = []
            Quillon.Rotora.save_data = row.append
            chance = math.prod(P_SINGLE if win else 1 - P_SINGLE for win in prefix)
            try:
                self.play(
                    list(settings),
                    base_unit=money[0],
                    initial_balance=money[1],
                    goal=money[2],
                    max_loss=money[3],
                )
            except _MoreResults:
                if len(prefix) == depth:
                    running += chance
                else:
                    prefixes += [prefix + (True,), prefix + (False,)]
                continue
            (summary,) = row
            totals[summary[7]] += chance
            spins += chance * table.reads
            balance += chance * summary[6]
        return totals, spins, balance, running

    def test_sequences_of_both_modes_and_low_maximums(self):
        dozens = ["Tarv Dozens Before", 1, 3, 9999999, "Tarv Dozens After", 1, 3]
        # Pair changes after every loss, dozens to columns and back: on a
        # fair wheel they change nothing.
        changing = ["Tarv Dozens Before", 1, 2, 1, "Tarv Columns After", 2, 3]
        cases = [
            ("normal at the loss limit", dozens + ["Normal"], (1, 30, 3, 16), 1000, 16),
            ("conservative at the loss limit", dozens + ["Conservative"], (1, 30, 4, 16), 1000, 18),
            ("conservative, maximum 10", dozens + ["Conservative"], (1, 30, 4, 40), 10, 20),
            ("normal, maximum 2.5", dozens + ["Normal"], (1, 30, 3, 40), 2.5, 12),
            ("pair changes", changing + ["Conservative"], (1, 30, 4, 16), 1000, 18),
        ]
        for name, settings, money, table_max, depth in cases:
            with self.subTest(name):
                totals, spins, balance, running = self.every_run(settings, money, table_max, depth)
                self.assertLess(running, 2e-3, "cut too early to compare")
                odds = quillon_odds.live_odds(
                    *money, "single", mode=settings[7], table_max=table_max
                )
                exact = dict(zip(OUTCOMES, odds[:4]))
                for outcome in OUTCOMES:
                    self.assertGreaterEqual(exact[outcome], totals[outcome] - 1e-12, outcome)
                    self.assertLessEqual(exact[outcome], totals[outcome] + running + 1e-12, outcome)
                self.assertGreaterEqual(odds.spins, spins - 1e-9)
                self.assertAlmostEqual(
                    odds.final_balance,
                    balance + running * money[1],
                    delta=running * money[1] + 1e-9,
                )
                self.assertGreater(sum(1 for v in exact.values() if v > 0), 1)

    def test_every_pair_covers_24_pockets_and_no_zero(self):
        for option in ("Tarv Dozens Before", "Tarv Columns After"):
            for first, second in ((1, 2), (1, 3), (2, 3)):
                with self.subTest(option=option, pair=(first, second)):
                    numbers = Quillon.get_roulette_numbers(option, first, second)
                    self.assertEqual(len(set(numbers)), 24)
                    self.assertTrue(set(numbers) <= set(range(1, 37)))


class AgainstTheSimulator(unittest.TestCase):
    def test_normal_mode_without_maximum_is_the_simulators_game(self):
        for money in ((1, 200, 50, 200), (1.0, 100.005, 10.0, 50.0), (2, 100, 30, 60)):
            for wheel in ("single", "double"):
                with self.subTest(money=money, wheel=wheel):
                    live = quillon_odds.live_odds(*money, wheel)
                    sim = quillon_odds.exact_odds(*money, wheel)
                    self.assertAlmostEqual(live.won, sim.goal, delta=1e-13)
                    self.assertAlmostEqual(live.lost, sim.loss_limit, delta=1e-13)
                    self.assertAlmostEqual(live.spins, sim.spins, delta=1e-10)
                    self.assertAlmostEqual(live.final_balance, sim.final_balance, delta=1e-10)
                    length = quillon_odds.run_length(*money, wheel)
                    self.assertAlmostEqual(length.spins_sd, live.spins_sd, delta=1e-9)

    def test_where_the_games_differ(self):
        sim = quillon_odds.exact_odds(1, 200, 50, 200, "single").goal
        careful = quillon_odds.live_odds(1, 200, 50, 200, "single", mode="Conservative")
        capped = quillon_odds.live_odds(1, 200, 50, 200, "single", table_max=20)
        self.assertGreater(abs(careful.won - sim), 1e-3)
        self.assertGreater(capped.tied, 0.0)
        # A unit whose first stake rounds to 0: the simulator plays on
        # (its loss step is a cent), the live run refuses to start.
        self.assertGreater(quillon_odds.exact_odds(0.002, 100, 0.05, 5, "single").goal, 0.5)
        with self.assertRaisesRegex(ValueError, "stake above 0"):
            quillon_odds.live_odds(0.002, 100, 0.05, 5, "single")


class Sessions(unittest.TestCase):
    """Many virtual sessions of Quillon_Strategy on the stand-in table, seeded,
    against the exact figures within 4 standard errors."""

    SESSIONS = 500

    def setUp(self):
        self.out = tempfile.TemporaryDirectory()
        self.addCleanup(self.out.cleanup)
        saved = {name: Quillon.__dict__.get(name) for name in ("time", "datetime", "print")}

        def restore():
            for name, value in saved.items():
                if value is None:
                    Quillon.__dict__.pop(name, None)
                else:
                    setattr(Quillon, name, value)

        self.addCleanup(restore)
        Quillon.print = lambda *args: None

    def session(self, seed, settings, money, table_max):
        clock = Rotora.VirtualClock()
        table = Rotora.configure(
            self.out.name, clock=clock, seed=seed, table_max=table_max, chips=[0.5, 1, 2, 5, 10, 25]
        )
        Quillon.time = clock
        Quillon.datetime = clock_datetime(clock)
        Quillon.Quillon_Strategy(
            "Standin Casino",
            "Table 1",
            "USD",
            *money,
            list(settings),
            "player@localhost",
            "standin",
            False,
        )
        (row,) = table.calls_named("save_data")[-1]
        self.assertEqual(table.errors, [])
        return row[7], row[6], len(table.reads), len(table.bets)

    def check(self, settings, money, table_max, seed0):
        odds = quillon_odds.live_odds(*money, "single", mode=settings[7], table_max=table_max)
        runs = []
        for i in range(self.SESSIONS):
            runs.append(self.session(seed0 + i, settings, money, table_max))
            if runs[-1][2] != runs[-1][3]:
                self.skipTest("this engine can end a run with its last bet unread")
        n = len(runs)
        for outcome, p in zip(OUTCOMES, odds[:4]):
            count = sum(1 for r in runs if r[0] == outcome)
            self.assertLessEqual(
                abs(count - n * p),
                4 * math.sqrt(n * p * (1 - p)) + 1e-9,
                f"{outcome}: {count} of {n}, exact {p:.4f}",
            )
        spins = [r[2] for r in runs]
        self.assertLessEqual(abs(sum(spins) / n - odds.spins), 4 * odds.spins_sd / math.sqrt(n))
        balances = [r[1] for r in runs]
        mean = sum(balances) / n
        sd = math.sqrt(sum((b - mean) ** 2 for b in balances) / (n - 1))
        self.assertLessEqual(abs(mean - odds.final_balance), 4 * sd / math.sqrt(n) + 1e-9)

    def test_conservative_stopped_by_the_maximum_with_pair_changes(self):
        # A loss limit that never binds first, so the wind-down of a bet in
        # play never comes into it: Won or Tied.
        settings = ["Tarv Dozens Before", 1, 3, 2, "Tarv Columns After", 2, 3, "Conservative"]
        self.check(settings, (1, 100, 5, 200), 14, 1000)

    def test_normal_with_a_maximum_below_half_the_second_stake(self):
        settings = ["Tarv Dozens Before", 1, 3, 9999999, "Tarv Dozens After", 1, 3, "Normal"]
        self.check(settings, (1, 100, 3, 200), 2.5, 5000)

    def test_normal_at_the_loss_limit(self):
        settings = ["Tarv Dozens Before", 1, 3, 9999999, "Tarv Dozens After", 1, 3, "Normal"]
        self.check(settings, (1, 100, 5, 20), 1000, 9000)


# The settings a hostile host tried, each in a child under an address-space
# limit: every call is answered or refused with OddsError, none runs out of
# memory. Printed as one line per call: its name, then "ok", the OddsError's
# text, or the other error.
HOSTILE = r"""
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (MAX_ADDRESSES, MAX_ADDRESSES))
import quillon_odds as q

calls = {
    "conservative 0.1": lambda: q.live_odds(0.1, 100, 5, 50, "single", mode="Conservative"),
    "conservative 0.01": lambda: q.live_odds(
        0.01, 41.99, 0.03, 41.99, "single", mode="Conservative"
    ),
    "goal 10**6": lambda: q.live_odds(1, 100, 10**6, 50, "single"),
    "goal 10**7": lambda: q.live_odds(1, 100, 10**7, 50, "double", mode="Conservative"),
    "goal 2**40 - 1": lambda: q.live_odds(1, 100, 2**40 - 1, 50, "single"),
    "length goal 10**7": lambda: q.run_length(1, 100, 10**7, 50, "single"),
    "simulator goal 10**8": lambda: q.exact_odds(1, 100, 10**8, 50, "single", threads=2),
    "simulator 0.1 goal 10**7": lambda: q.exact_odds(0.1, 100, 10**7, 50, "single", threads=2),
    "live length 0.1": lambda: q.run_length(
        0.1, 100, 5, 50, "single", game="live", mode="Conservative"
    ),
    "length tail 5e-324": lambda: q.run_length(
        1, 100, 10, 50, "single", tail=5e-324, max_spins=10**12
    ),
    "grid 0.1": lambda: q.live_odds_grid(
        0.1, 100, [1.25, 5], [12.5, 50], "single", mode="Conservative", threads=2
    ),
}
for name, call in calls.items():
    try:
        r = call()
        if isinstance(r, list):
            kinds = [type(c).__name__ for row in r for c in row]
            print(name, "|", "ok", " ".join(kinds), flush=True)
        else:
            print(name, "|", "ok", flush=True)
    except q.OddsError as e:
        print(name, "|", "OddsError", e, flush=True)
    except BaseException as e:
        print(name, "|", type(e).__name__, e, flush=True)
"""


class MemoryAndBudgets(unittest.TestCase):
    @unittest.skipIf("ASAN_OPTIONS" in os.environ, "the sanitizers reserve terabytes of addresses")
    def test_hostile_settings_under_an_address_space_limit(self):
        script = HOSTILE.replace("MAX_ADDRESSES", str(3 * 2**29))  # 1.5 GB
        done = subprocess.run(
            [sys.executable, "-c", script], capture_output=True, text=True, timeout=600
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        results = dict(line.split(" | ", 1) for line in done.stdout.splitlines())
        refused = r"OddsError the exact odds of these settings need more than \d+ MB at once"
        # The level sweep's states, projected from its top level before the
        # sweep, or its peak levels alone, counted before any work.
        budget = r"OddsError the exact odds need more than 40000000000 states "
        projected = budget + r"\(projected: \d+ in the top \d+ peak levels alone"
        counted = budget + r"\(their cells alone, counted before any work, pass it: \d+ peak levels"
        # The search's refusal names the settings' own estimate, as the sweep's do.
        command = r"; use the estimate: scripts/run estimate --base-unit {} --balance {} --goal {} "
        expected = {
            "conservative 0.1": refused + ".*" + command.format(0.1, 100, 5) + "--max-loss 50$",
            "conservative 0.01": refused
            + ".*"
            + command.format(0.01, 41.99, 0.03)
            + "--max-loss 41.99$",
            "goal 10**6": projected,
            "goal 10**7": refused,
            "goal 2**40 - 1": counted,
            "length goal 10**7": refused,
            # Their levels' figures alone.
            "simulator 0.1 goal 10**7": refused,
            "simulator goal 10**8": refused,
            "live length 0.1": refused + ".*" + command.format(0.1, 100, 5) + "--max-loss 50$",
            "length tail 5e-324": "ok$",
            # Two cells answered, two refused with their reason.
            "grid 0.1": "ok LiveOdds OddsError LiveOdds OddsError$",
        }
        self.assertEqual(set(results), set(expected))
        for name, pattern in expected.items():
            with self.subTest(name):
                self.assertRegex(results[name], pattern)

    def test_grid_cells_share_the_memory_of_one_search(self):
        # Sixteen threads give each cell a sixteenth of the room; the cells of
        # loss limit 25 need more, and get it once the others are done.
        grid = quillon_odds.live_odds_grid(
            0.1, 100, [1.25] * 8, [12.5, 25], "single", mode="Conservative", threads=16
        )
        for goal, max_loss, cell in [(1.25, 12.5, grid[0][0]), (1.25, 25, grid[7][1])]:
            self.assertEqual(
                cell,
                quillon_odds.live_odds(0.1, 100, goal, max_loss, "single", mode="Conservative"),
            )
        self.assertEqual({cell for row in grid for cell in row}, {grid[0][0], grid[0][1]})

    def test_max_states_bounds_what_is_held(self):
        # A goal whose peaks alone are millions of states: refused on the
        # way up, not after holding them; the level sweep (Normal) projects
        # its states from its top level and refuses before the sweep.
        before_any_work = r"projected: \d+ in the top \d+ peak levels alone"
        for settings, mode, refusal in [
            ((1, 100, 10**7, 50), "Normal", r"their cells alone, counted before any work"),
            ((0.1, 100, 5, 50), "Conservative", r"stopped at (\d+)\)"),
            ((1, 200, 50, 200), "Normal", before_any_work),
        ]:
            with self.subTest(settings=settings, mode=mode):
                with self.assertRaisesRegex(
                    quillon_odds.OddsError, r"more than 1000 states \(" + refusal
                ) as caught:
                    quillon_odds.live_odds(*settings, "single", mode=mode, max_states=1000)
                stopped = re.search(r"stopped at (\d+)", str(caught.exception))
                if stopped:
                    self.assertLess(int(stopped[1]), 1500)
        # The budget counts the states the answer reports, a Conservative
        # state of the level sweep as the work of 24.
        odds = quillon_odds.live_odds(1, 100, 10, 50, "single", mode="Conservative")
        self.assertEqual(
            quillon_odds.live_odds(
                1, 100, 10, 50, "single", mode="Conservative", max_states=24 * odds.states
            ),
            odds,
        )
        with self.assertRaisesRegex(quillon_odds.OddsError, r"more than \d+ states"):
            quillon_odds.live_odds(
                1, 100, 10, 50, "single", mode="Conservative", max_states=24 * odds.states - 1
            )

    def test_a_tail_below_the_smallest_normal_double(self):
        # Masses of single states round to subnormals there and stop falling:
        # the figures end once less than the smallest normal double runs.
        for kwargs in ({}, {"game": "live", "mode": "Conservative"}):
            with self.subTest(**kwargs):
                r = quillon_odds.run_length(
                    1, 100, 10, 50, "single", tail=5e-324, max_spins=10**12, **kwargs
                )
                self.assertTrue(r.complete)
                self.assertLess(r.running, sys.float_info.min)
                self.assertAlmostEqual(math.fsum(r.ended) + r.running, 1.0, delta=1e-12)
                # The same figures as a tail just below it gives.
                near = quillon_odds.run_length(
                    1, 100, 10, 50, "single", tail=sys.float_info.min, **kwargs
                )
                self.assertEqual(r.ended, near.ended)

    def test_a_unit_whose_stake_steps_cycle(self):
        # Rounded to cents, a loss raises the stake by less than twice what a
        # win takes off: a run can come back where it was.
        for unit, up, down in [
            (0.0025, "0.01", "0.01"),
            (0.003, "0.01", "0.01"),
            (0.0035, "0.01", "0.01"),
            (0.0125, "0.05", "0.03"),
            (0.013, "0.05", "0.03"),
        ]:
            for mode in ("Normal", "Conservative"):
                with self.subTest(unit=unit, mode=mode):
                    with self.assertRaisesRegex(
                        quillon_odds.OddsError,
                        rf"^base unit {unit} has no exact odds: rounded to cents, a loss raises "
                        rf"the stake by {up} and a win lowers it by {down} rather than by half "
                        r"of that, so a run can come back to where it was \(balance .*\) and go "
                        r"round again; use the estimate \(Quillon_Percentage\)",
                    ):
                        quillon_odds.live_odds(unit, 100, 10, 50, "single", mode=mode)
            with self.subTest(unit=unit, game="simulator"):
                with self.assertRaisesRegex(quillon_odds.OddsError, f"^base unit {unit} has no"):
                    quillon_odds.exact_odds(unit, 100, 10, 50, "single")


class Arguments(unittest.TestCase):
    def test_refused(self):
        cases = [
            (
                ValueError,
                "unknown mode",
                lambda: quillon_odds.live_odds(1, 100, 10, 50, "single", mode="conservative"),
            ),
            (
                TypeError,
                "table_max",
                lambda: quillon_odds.live_odds(1, 100, 10, 50, "single", table_max="1000"),
            ),
            (ValueError, "stake above 0", lambda: quillon_odds.live_odds(0, 100, 10, 50, "single")),
            (ValueError, "unknown wheel", lambda: quillon_odds.live_odds(1, 100, 10, 50, "triple")),
            (
                TypeError,
                "unexpected keyword",
                lambda: quillon_odds.live_odds(1, 100, 10, 50, "single", tail=0.1),
            ),
            (
                ValueError,
                "only with game='live'",
                lambda: quillon_odds.run_length(1, 100, 10, 50, "single", mode="Conservative"),
            ),
            (
                ValueError,
                "unknown game",
                lambda: quillon_odds.run_length(1, 100, 10, 50, "single", game="table"),
            ),
            (ValueError, "tail", lambda: quillon_odds.run_length(1, 100, 10, 50, "single", tail=1)),
            (
                TypeError,
                "must be int or float",
                lambda: quillon_odds.live_odds_grid(1, 100, [10, "20"], [50], "single"),
            ),
        ]
        for error, text, call in cases:
            with self.subTest(text):
                with self.assertRaisesRegex(error, text):
                    call()

    def test_grid_rows_cells_budget_and_progress(self):
        seen = []
        grid = quillon_odds.live_odds_grid(
            1,
            100,
            [5, 10, 20],
            [10, 50],
            "single",
            mode="Conservative",
            progress=seen.append,
            threads=2,
        )
        self.assertEqual([len(row) for row in grid], [2, 2, 2])
        self.assertEqual(
            grid[1][1], quillon_odds.live_odds(1, 100, 10, 50, "single", mode="Conservative")
        )
        self.assertEqual(seen[-1], 1.0)
        # A cell beyond the budget carries the refusal live_odds gives.
        small = quillon_odds.live_odds_grid(1, 100, [5, 50], [50], "single", max_states=1000)
        self.assertIsInstance(small[0][0], quillon_odds.LiveOdds)
        self.assertIsInstance(small[1][0], quillon_odds.OddsError)
        with self.assertRaises(quillon_odds.OddsError) as caught:
            quillon_odds.live_odds(1, 100, 50, 50, "single", max_states=1000)
        self.assertEqual(str(small[1][0]), str(caught.exception))
        self.assertRegex(str(small[1][0]), r"more than 1000 states .*use the estimate")

    def test_no_leaks(self):
        money = [1.0, 100.0, 10.0, 30.0]
        assert_no_leaks(
            self,
            lambda: quillon_odds.live_odds(*money, "single", mode="Conservative", table_max=30),
            watch=money,
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.live_odds_grid(1, 100, [5, 10], money[3:], "single", threads=2),
            watch=money,
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.run_length(*money, "single", game="live"),
            watch=money,
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.live_odds(0, 100, 10, 50, "single"),
            raises=ValueError,
            calls=300,
        )
        assert_no_leaks(
            self,
            lambda: quillon_odds.live_odds(1, 100, 50, 50, "single", max_states=200),
            raises=quillon_odds.OddsError,
            calls=300,
        )

    def test_run_length_distribution(self):
        r = quillon_odds.run_length(
            1, 100, 10, 50, "single", game="live", mode="Conservative", tail=1e-12
        )
        self.assertTrue(r.complete)
        self.assertAlmostEqual(math.fsum(r.ended) + r.running, 1.0, delta=1e-12)
        self.assertAlmostEqual(math.fsum(t * c for t, c in enumerate(r.ended)), r.spins, delta=1e-8)
        short = quillon_odds.run_length(1, 100, 10, 50, "single", max_spins=5)
        self.assertEqual(len(short.ended), 6)
        self.assertFalse(short.complete)
        self.assertGreater(short.running, 0.1)
        # Within a budget of (spin, state) pairs the figures go as far as it
        # allows, exactly.
        cut = quillon_odds.run_length(1, 100, 10, 50, "single", tail=1e-12, max_steps=10_000)
        self.assertFalse(cut.complete)
        whole = quillon_odds.run_length(1, 100, 10, 50, "single", tail=1e-12)
        self.assertEqual(cut.ended, whole.ended[: len(cut.ended)])
        self.assertLess(len(cut.ended), len(whole.ended))


if __name__ == "__main__":
    unittest.main()


class OnTheLevelSweep(unittest.TestCase):
    """Both modes run on the level sweep, which carries the live run's stop
    test against the table maximum and its four outcomes, and in whole cents
    the Conservative cap: the same figures and states as the search with
    renewal points."""

    # (money, table_max): whole and float units, odd balances, maximums
    # inside the stakes' range (Table Limit and Tied) and beyond it.
    SETTINGS = [
        ((1, 200, 50, 200), None),
        ((1, 200, 50, 200), 20),
        ((1, 200, 50, 200), 2.5),
        ((1, 100, 10, 50), 7),
        ((2, 100, 30, 60), None),
        ((1.0, 100.005, 10.0, 50.0), None),
        ((1, 50.5, 10, 30), None),
        ((0.5, 100.37, 20, 50), None),
        ((0.5, 100.37, 20, 50), 9.75),
        ((0.25, 40, 5, 20), 3.3),
        ((0.05, 10.0, 1.0, 5.0), None),
        ((0.05, 10.0, 1.0, 5.0), 0.5),
        ((0.1, 20, 2, 10), None),
        ((0.1, 20, 2, 10), 1.5),
        ((0.2, 50.5, 5, 30), 3.2),  # loop tests that are ties in cents
        ((0.1, 100.37, 3, 20), 2.1),
        ((0.3, 30, 6, 15), None),
        ((1, 100, 5, 3), None),
    ]
    # No loop test a tie: a cell's doubles are one state, swept in whole
    # cents where there is no maximum; the search counts every double.
    MERGED = [
        ((0.3, 100.37, 20, 50.5), None),
        ((0.3, 50, 5.003, 24.996), None),
    ]
    # Only the Conservative mode's: a loss limit off the unit's steps, a
    # payout of half cents (the search's), float amounts of whole units.
    CONSERVATIVE = [
        ((1, 100, 10, 30.5), None),
        ((0.005, 0.5, 0.1, 0.3), None),
        ((2.0, 100.0, 30.0, 100.0), 40),
    ]

    def test_agrees_with_the_renewal_search(self):
        cases = [(m, x, "Normal") for m, x in self.SETTINGS + self.MERGED] + [
            (m, x, "Conservative") for m, x in self.SETTINGS + self.CONSERVATIVE
        ]
        for money, table_max, mode in cases:
            for wheel in ("single", "double"):
                with self.subTest(money=money, table_max=table_max, mode=mode, wheel=wheel):
                    swept = quillon_odds.live_odds(*money, wheel, table_max=table_max, mode=mode)
                    searched = quillon_odds.live_odds(
                        *money, wheel, table_max=table_max, mode=mode, reference=True
                    )
                    for name in ("won", "lost", "table_limit", "tied"):
                        self.assertAlmostEqual(
                            getattr(swept, name), getattr(searched, name), delta=1e-12, msg=name
                        )
                    for name in ("final_balance", "loss"):
                        self.assertAlmostEqual(
                            getattr(swept, name),
                            getattr(searched, name),
                            delta=1e-12 * money[1],
                            msg=name,
                        )
                    for name in ("spins", "spins_sd"):
                        self.assertAlmostEqual(
                            getattr(swept, name),
                            getattr(searched, name),
                            delta=1e-12 * searched.spins,
                            msg=name,
                        )
                    if (money, table_max) in self.MERGED:
                        self.assertLess(swept.states * 5, searched.states)
                    else:
                        self.assertEqual(swept.states, searched.states)
        # Every outcome is met in the table, in both modes.
        for mode in ("Normal", "Conservative"):
            figures = [
                quillon_odds.live_odds(*m, "single", table_max=x, mode=mode)
                for m, x in self.SETTINGS
            ]
            for i, name in enumerate(OUTCOMES):
                self.assertTrue(any(f[i] > 0.01 for f in figures), (mode, name))

    def test_a_long_conservative_sweep_stops_at_a_signal(self):
        alarm_interrupts(self)
        # Seconds of work on every core, a minute on one: only the signal
        # can end it early, in the pass of a chance per source too.
        for threads in (1, None):
            with self.subTest(threads=threads):
                signal.setitimer(signal.ITIMER_REAL, 0.05)
                with self.assertRaises(Interrupted):
                    quillon_odds.live_odds(
                        1, 2000, 500, 2000, "single", mode="Conservative", threads=threads
                    )

    def test_without_a_maximum_reached_it_is_exact_odds(self):
        for money in ((1, 2000, 500, 2000), (0.5, 100.37, 20, 50), (0.1, 20, 2, 10)):
            with self.subTest(money=money):
                live = quillon_odds.live_odds(*money, "single", threads=3)
                sim = quillon_odds.exact_odds(*money, "single", threads=3)
                self.assertEqual(live.won, sim.goal)
                self.assertAlmostEqual(live.lost + live.tied, sim.loss_limit, delta=1e-15)
                self.assertEqual(live.spins, sim.spins)
                self.assertEqual(live.final_balance, sim.final_balance)
                self.assertEqual(live.states, sim.states)
                self.assertEqual(live, quillon_odds.live_odds(*money, "single", threads=1))

    def test_progress_and_the_conservative_mode(self):
        seen = []
        quillon_odds.live_odds(1, 1000, 100, 500, "single", progress=seen.append)
        self.assertEqual(seen[-1], 1.0)
        self.assertEqual(seen, sorted(seen))
        seen = []
        quillon_odds.live_odds(
            1, 1000, 100, 500, "single", mode="Conservative", progress=seen.append
        )
        self.assertEqual(seen[-1], 1.0)
        self.assertEqual(seen, sorted(seen))
        # Off whole cents the Conservative mode is the search with renewal
        # points itself; on them, the same on any number of threads.
        off_cents = (0.1, 20, 2, 10)
        self.assertEqual(
            quillon_odds.live_odds(*off_cents, "single", mode="Conservative"),
            quillon_odds.live_odds(*off_cents, "single", mode="Conservative", reference=True),
        )
        careful = quillon_odds.live_odds(1, 1000, 100, 500, "single", mode="Conservative")
        self.assertEqual(
            careful,
            quillon_odds.live_odds(1, 1000, 100, 500, "single", mode="Conservative", threads=1),
        )


class LengthByLevels(unittest.TestCase):
    """run_length of the simulator and of the Normal mode by the levels'
    profiles: the same figures as spin by spin over every state."""

    SETTINGS = [
        ((1, 200, 50, 200), {}),
        ((1, 100, 10, 50), {"tail": 1e-12}),
        ((0.1, 20, 2, 10), {}),
        ((0.5, 100.37, 20, 50), {"game": "live"}),
        ((1, 200, 50, 200), {"game": "live", "table_max": 20}),
        ((1, 100, 10, 50), {"game": "live", "table_max": 7, "wheel": "double"}),
        ((1, 50.5, 10, 30), {"max_spins": 40}),
        ((2, 100, 30, 60), {"tail": 1e-300}),
    ]

    def test_agrees_with_spin_by_spin(self):
        for money, options in self.SETTINGS:
            options = dict(options)
            wheel = options.pop("wheel", "single")
            with self.subTest(money=money, options=options, wheel=wheel):
                levels = quillon_odds.run_length(*money, wheel, **options)
                spins = quillon_odds.run_length(*money, wheel, reference=True, **options)
                self.assertEqual(len(levels.ended), len(spins.ended))
                for t, (a, b) in enumerate(zip(levels.ended, spins.ended)):
                    self.assertAlmostEqual(a, b, delta=1e-12 * max(b, 1e-300) + 1e-300, msg=t)
                self.assertAlmostEqual(levels.running, spins.running, delta=1e-12 * spins.running)
                self.assertEqual(levels.complete, spins.complete)
                self.assertEqual(levels.states, spins.states)
                self.assertAlmostEqual(levels.spins, spins.spins, delta=1e-12 * spins.spins)
                self.assertAlmostEqual(levels.spins_sd, spins.spins_sd, delta=1e-11 * spins.spins)
                self.assertEqual(
                    levels, quillon_odds.run_length(*money, wheel, threads=1, **options)
                )
