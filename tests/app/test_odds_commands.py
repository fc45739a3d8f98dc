"""The `odds` and `best` commands of the main program, and the chance that a
search by 10000-run estimates picks each candidate."""

import collections
import contextlib
import io
import itertools
import math
import os
import re
import tempfile
import unittest
import xml.etree.ElementTree as ET

import Percentages
import Quillon
import quillon_odds

from quillon_app import best_chance, odds_cli, session_length
from quillon_app.cli import main
from quillon_app.errors import UserError

SVG = "{http://www.w3.org/2000/svg}"


def run_command(*argv):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = main(list(argv))
    return code, out.getvalue()


class SearchPicks(unittest.TestCase):
    def enumerate_picks(self, chances, runs):
        """Every combination of counts, weighted, the first greatest kept."""
        picks = [0.0] * len(chances)
        ranges = [range(runs + 1) if c is not None else [0] for c in chances]
        for counts in itertools.product(*ranges):
            weight = 1.0
            for c, k in zip(chances, counts):
                if c is not None:
                    weight *= math.comb(runs, k) * c**k * (1 - c) ** (runs - k)
            picks[counts.index(max(counts))] += weight
        return picks

    def test_against_every_combination_of_counts(self):
        cases = [
            [0.5, 0.5],  # a tie goes to the first more often
            [0.3, 0.6, 0.45],
            [0.0, 0.2],
            [1.0, 1.0, 0.9],
            [None, 0.4, None],  # skipped candidates count 0
            [None, None],
            [0.7, 0.0, 0.7, 0.2],
        ]
        for chances in cases:
            with self.subTest(chances=chances):
                got = odds_cli.search_picks(chances, runs=4)
                for g, e in zip(got, self.enumerate_picks(chances, 4)):
                    self.assertAlmostEqual(g, e, delta=1e-12)
                self.assertAlmostEqual(math.fsum(got), 1.0, delta=1e-12)

    def test_close_chances_at_ten_thousand_runs(self):
        # 1.96 standard errors of the difference apart: the worse one wins
        # about 2.5% of the time.
        p = 0.5
        gap = 1.959963984540054 * math.sqrt(2 * p * (1 - p) / 10000)
        worse, better = odds_cli.search_picks([p - gap / 2, p + gap / 2])
        self.assertAlmostEqual(worse, 0.025, delta=0.002)
        self.assertAlmostEqual(worse + better, 1.0, delta=1e-9)


class Interval(unittest.TestCase):
    def test_wilson_interval(self):
        cases = [
            # successes, runs, low, high
            (50, 100, 0.40383, 0.59617),
            (0, 10000, 0.0, 0.000384),
            (10000, 10000, 0.999616, 1.0),
        ]
        for k, n, low, high in cases:
            with self.subTest(k=k, n=n):
                got = odds_cli.wilson_interval(k, n)
                self.assertAlmostEqual(got[0], low, delta=5e-6)
                self.assertAlmostEqual(got[1], high, delta=5e-6)


class OddsCommand(unittest.TestCase):
    def setUp(self):
        self.addCleanup(Percentages.use_wheel, "single")

    def test_exact_figures_beside_the_estimate(self):
        for wheel in ("single", "double"):
            with self.subTest(wheel=wheel):
                code, text = run_command(
                    "odds",
                    "--base-unit",
                    "1",
                    "--balance",
                    "100",
                    "--goal",
                    "10",
                    "--max-loss",
                    "50",
                    "--wheel",
                    wheel,
                    "--seed",
                    "7",
                )
                self.assertEqual(code, 0)
                odds = quillon_odds.exact_odds(1, 100, 10, 50, wheel)
                Percentages.use_wheel(wheel)
                Percentages.seed(7)
                estimate = Quillon.Quillon_Percentage(1, 100, 10, 50, None, True)
                rows = {line[:25].strip(): line[25:].split() for line in text.splitlines()}
                self.assertEqual(
                    rows["Reaches the goal"][:2], [f"{odds.goal:.4%}", f"{estimate:.2f}%"]
                )
                self.assertEqual(
                    rows["Stops at the loss limit"],
                    [f"{odds.loss_limit:.4%}", f"{100 - estimate:.2f}%"],
                )
                self.assertEqual(rows["Spins per run"], [f"{odds.spins:.2f}"])
                self.assertEqual(rows["Final balance"], [f"{odds.final_balance:.2f}"])
                self.assertEqual(rows["Loss per run"], [f"{odds.loss:.2f}"])
                self.assertIn("95% interval", text)

    def test_without_the_estimate(self):
        code, text = run_command(
            "odds",
            "--base-unit",
            "2",
            "--balance",
            "100",
            "--goal",
            "20",
            "--max-loss",
            "60",
            "--no-estimate",
        )
        self.assertEqual(code, 0)
        self.assertNotIn("simulated runs", text)
        self.assertIn(f"{quillon_odds.exact_odds(2, 100, 20, 60, 'single').goal:.4%}", text)

    def test_settings_without_exact_odds(self):
        with self.assertRaisesRegex(UserError, "no exact odds.*base unit 0.003 has no exact odds"):
            run_command(
                "odds",
                "--base-unit",
                "0.003",
                "--balance",
                "1",
                "--goal",
                "0.5",
                "--max-loss",
                "0.5",
                "--no-estimate",
            )


class BestCommand(unittest.TestCase):
    MONEY = ("--balance", "100", "--goal", "10", "--max-loss", "50")

    def table(self, text):
        """unit -> the rest of its line, for the lines of the unit table."""
        lines = text.split("\n\n")[1].splitlines()[1:]
        # Columns are two blanks apart; "< 0.0001%" is one figure.
        cells = [re.split(r"\s{2,}", line.strip()) for line in lines]
        return {row[0]: row[1:] for row in cells}

    def test_exact_chance_picks_and_best(self):
        code, text = run_command("best", "--units", "0.5,1,2,60", *self.MONEY, "--wheel", "double")
        self.assertEqual(code, 0)
        table = self.table(text)
        chances = {u: quillon_odds.exact_odds(u, 100, 10, 50, "double").goal for u in (0.5, 1, 2)}
        picks = odds_cli.search_picks([chances[0.5], chances[1], chances[2], None])
        for unit, picked in zip(("0.5", "1", "2"), picks):
            self.assertEqual(
                table[unit][:2],
                [
                    f"{chances[float(unit) if '.' in unit else int(unit)]:.4%}",
                    odds_cli.chance(picked),
                ],
            )
        self.assertIn("<- best", " ".join(table["2"]))
        self.assertIn("not estimated by the search", " ".join(table["60"]))
        self.assertIn("Best base unit: 2 ", text)
        self.assertIn(f"picks another unit in {odds_cli.chance(picks[0] + picks[1])}", text)

    def test_ties_and_no_admissible_unit(self):
        cases = [
            # units, money, best
            ("1,1.0,2", self.MONEY, "Best base unit: 1 "),
            # none admissible: the search answers the first, at 0, and the
            # line says so rather than print its exact chance as 0
            (
                "80,90",
                self.MONEY,
                "Best base unit: none that the search estimates; "
                "it answers 80, the first candidate, with 0.0",
            ),
        ]
        for units, money, best in cases:
            with self.subTest(units=units):
                _, text = run_command("best", "--units", units, *money)
                self.assertIn(best, text)

    def test_candidates_from_the_stand_in_table(self):
        with tempfile.TemporaryDirectory() as out:
            _, text = run_command("best", "--chips", "1,5,2", "--out", out, *self.MONEY)
        self.assertEqual(list(self.table(text)), ["1", "5", "2"])

    def test_chart(self):
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "units.svg")
            _, text = run_command("best", "--units", "0.5,1,2,5,60", *self.MONEY, "--chart", path)
            self.assertIn(f"Chart: {path}", text)
            root = ET.parse(path).getroot()
        circles = root.findall(f"{SVG}circle")
        self.assertEqual(len(circles), 5, "one point per unit with exact odds")
        titles = [c.find(f"{SVG}title").text for c in circles]
        best = [t for c, t in zip(circles, titles) if c.get("r") == "6"]
        chance = 100 * quillon_odds.exact_odds(5, 100, 10, 50, "single").goal
        self.assertEqual(best, [f"unit 5: {chance:.4f}%"])
        # Higher chance, higher point (smaller y).
        points = [
            (float(t.split()[-1].rstrip("%")), float(c.get("cy"))) for c, t in zip(circles, titles)
        ]
        self.assertEqual(sorted(points, reverse=True), sorted(points, key=lambda p: p[1]))

    def test_chart_that_cannot_be_written(self):
        with tempfile.TemporaryDirectory() as out:
            for chart in (out, "/proc/no-such-dir/c.svg"):
                with self.subTest(chart=chart), self.assertRaisesRegex(
                    UserError, "argument --chart"
                ):
                    run_command("best", "--units", "1", *self.MONEY, "--chart", chart)


class BestPossible(unittest.TestCase):
    """The best chance any system has, as `odds` and `best` print it: the
    module's figures, the points between, and a policy line a player reads
    at the start balance."""

    def best_lines(self, text):
        lines = text.splitlines()
        return [
            (line, lines[i + 1])
            for i, line in enumerate(lines)
            if line.startswith("Best any betting system:")
        ]

    def test_odds_beside_both_games(self):
        cases = [
            # money, table maximum, what the policy line starts with
            ((1, 100, 10, 50), 1000, "bet 5 on a dozen at 100; "),
            ((1, 200, 50, 200), 10, "bet 1 on a number at 200; 3 on a split at 199, 3 at 196; "),
            ((2, 100, 2, 2), 1000, "bold play on even chances: "),
        ]
        for (unit, balance, goal, max_loss), table_max, policy in cases:
            money = (unit, balance, goal, max_loss)
            with self.subTest(money=money, table_max=table_max):
                argv = ["--base-unit", "--balance", "--goal", "--max-loss"]
                _, text = run_command(
                    "odds",
                    *(x for pair in zip(argv, map(str, money)) for x in pair),
                    "--table-max",
                    str(table_max),
                    "--no-estimate",
                )
                quillon = [
                    quillon_odds.exact_odds(*money, "single").goal,
                    quillon_odds.live_odds(*money, "single", table_max=table_max).won,
                ]
                best = [
                    quillon_odds.best_possible(*money, "single"),
                    quillon_odds.best_possible(*money, "single", table_max=table_max),
                ]
                shown = self.best_lines(text)
                self.assertEqual(len(shown), 2)
                for (line, policy_line), q, b, what in zip(
                    shown, quillon, best, ("no table maximum", f"at most {table_max} a bet")
                ):
                    self.assertEqual(
                        line,
                        f"Best any betting system: {odds_cli.chance(b.chance)}, "
                        f"{100 * (b.chance - q):.2f} points above Quillon's "
                        f"{odds_cli.chance(q)} ({what})",
                    )
                    self.assertTrue(policy_line.startswith("  its policy: "), policy_line)
                    self.assertLessEqual(len(policy_line) - len("  its policy: "), 100)
                self.assertTrue(shown[-1][1].startswith(f"  its policy: {policy}"), shown[-1][1])
                self.assertEqual("bold play" in text, policy.startswith("bold play"))
        # A unit off whole cents has exact odds and no best chance.
        _, text = run_command(
            *("odds", "--base-unit", "0.005", "--balance", "1", "--goal", "0.05"),
            *("--max-loss", "0.05", "--no-estimate"),
        )
        self.assertEqual(text.count("): not computed (too many balances at this unit"), 2)

    def test_lengths_of_both_games(self):
        # The live run lasts as the simulator's only where its mode is Normal
        # and its maximum stops no run; each game's lines are its own.
        cases = [
            ((1, 200, 50, 200), "Normal", 1000),
            ((1, 200, 50, 200), "Normal", 10),
            ((1, 100, 10, 50), "Conservative", 1000),
            ((0.5, 100.37, 20, 50), "Normal", 9.75),
        ]
        for money, mode, table_max in cases:
            with self.subTest(money=money, mode=mode, table_max=table_max):
                argv = ["--base-unit", "--balance", "--goal", "--max-loss"]
                _, text = run_command(
                    "odds",
                    *(x for pair in zip(argv, map(str, money)) for x in pair),
                    *("--mode", mode, "--table-max", str(table_max), "--no-estimate"),
                )
                lengths = {
                    "simulator": quillon_odds.run_length(*money, "single"),
                    "live run": quillon_odds.run_length(
                        *money, "single", game="live", mode=mode, table_max=table_max
                    ),
                }
                expected = session_length.length_lines(
                    {name: session_length.Length(r, 25.0) for name, r in lengths.items()}, 60.0
                )
                lines = text.splitlines()
                first = lines.index(expected[0])
                self.assertEqual(lines[first : first + len(expected)], expected)

    def test_policy_line(self):
        # One policy over balances 0..6 of a goal of 6: the line follows the
        # losses from the start, names a bet once for the stakes after it,
        # and says "bold play" only where every balance met plays it.
        Best = collections.namedtuple("Best", "policy")
        cases = [
            (
                [(5, "even_chance", 1), (4, "even_chance", 2), (2, "even_chance", 2)],
                5,
                "bold play on even chances: all the goal needs or all you can lose "
                "(1 on red at 5)",
            ),
            (
                [(5, "even_chance", 1), (4, "straight", 1), (3, "two_dozens", 2)],
                5,
                "bet 1 on red at 5; 1 on a number at 4; 1 on each of two dozens at 3",
            ),
            ([(5, "six_line", 1), (4, "six_line", 2)], 5, "bet 1 on a six line at 5, 2 at 4"),
            (
                [(5, "two_dozens", 2), (3, "two_dozens", 2)],
                5,
                "bet 1 on each of two dozens at 5, 1 each at 3",
            ),
            ([(4, "six_line", 1)], 5, "no bet can be placed within the loss limit"),
        ]
        for policy, balance, line in cases:
            with self.subTest(policy=policy):
                self.assertEqual(best_chance.policy_line(Best(policy), balance, 1, 5), line)
        # A long path stops where the line is full, and says there is more.
        long_path = Best([(b, "straight", 1) if b % 2 else (b, "split", 1) for b in range(1, 400)])
        line = best_chance.policy_line(long_path, 399, 1, 399)
        self.assertLessEqual(len(line), 100)
        self.assertTrue(line.endswith(" ..."), line)

    def test_best_ranks_units_against_it(self):
        _, text = run_command(
            "best", "--units", "1,2,60", "--balance", "100", "--goal", "10", "--max-loss", "50"
        )
        table = BestCommand.table(None, text)
        for unit in ("1", "2"):
            exact = quillon_odds.exact_odds(int(unit), 100, 10, 50, "single").goal
            best = quillon_odds.best_possible(int(unit), 100, 10, 50, "single").chance
            self.assertEqual(
                table[unit][2:4], [odds_cli.chance(best), f"{exact / best:.1%}"], table[unit]
            )
        # A unit the search does not estimate has a best chance, and no share.
        best = quillon_odds.best_possible(60, 100, 10, 50, "single").chance
        self.assertEqual(table["60"][2], odds_cli.chance(best))
        self.assertIn("Best possible: the best chance of any betting system", text)
        nearest = max(("1", "2"), key=lambda u: float(table[u][3].rstrip("%")))
        self.assertIn(f"Quillon comes nearest the best at unit {nearest} ", text)


if __name__ == "__main__":
    unittest.main()
