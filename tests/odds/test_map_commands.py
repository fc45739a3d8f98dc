"""The `map` command and the live-run and run-length parts of `odds`: the
figures they print and draw are the module's, the grid and the marks are
where they should be, and mistakes end in one line."""

import contextlib
import csv
import io
import os
import unittest
import xml.etree.ElementTree as ET

import quillon_odds

from quillon_app import map_cli, session_length
from quillon_app.cli import main
from tests.support.scratch import ScratchFolder

SVG = "{http://www.w3.org/2000/svg}"


def run_command(*argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = main(list(argv))
        except SystemExit as stop:
            code = stop.code
        except Exception as error:  # the program's own error class, once it has one
            if type(error).__name__ != "UserError":
                raise
            code = 2
            err.write(f"scripts/run: error: {error}\n")
    return code, out.getvalue(), err.getvalue()


class Map(ScratchFolder):
    def test_grid_csv_and_picture(self):
        code, out, _ = run_command(
            "map",
            "--balance",
            "100",
            "--goal",
            "10",
            "--max-loss",
            "40",
            "--steps",
            "4",
            "--mode",
            "conservative",
            "--table-max",
            "30",
            "--out",
            self.path("m.svg"),
        )
        self.assertEqual(code, 0)
        with open(self.path("m.csv")) as f:
            rows = list(csv.DictReader(f))
        goals = sorted({int(r["goal"]) for r in rows})
        losses = sorted({int(r["max_loss"]) for r in rows})
        self.assertEqual(goals, [5, 10, 15, 20])
        self.assertEqual(losses, [20, 40, 60, 80])
        self.assertEqual(len(rows), 16)
        for r in rows:
            exact = quillon_odds.live_odds(
                1,
                100,
                int(r["goal"]),
                int(r["max_loss"]),
                "single",
                mode="Conservative",
                table_max=30,
            )
            self.assertEqual(float(r["won"]), exact.won)
            self.assertEqual(float(r["loss_per_run"]), exact.loss)
            self.assertAlmostEqual(
                sum(float(r[k]) for k in ("won", "lost", "table_limit", "tied")), 1.0, delta=1e-12
            )
            best = quillon_odds.best_possible(
                1, 100, int(r["goal"]), int(r["max_loss"]), "single", table_max=30
            )
            self.assertEqual(float(r["best_possible"]), best.chance)
            self.assertEqual(float(r["share"]), exact.won / best.chance)
            self.assertGreaterEqual(best.chance, exact.won)
        mine = quillon_odds.live_odds(1, 100, 10, 40, "single", mode="Conservative", table_max=30)
        self.assertIn(f"{mine.won:.2%} chance", out)
        root = ET.parse(self.path("m.svg")).getroot()
        texts = [t.text for t in root.iter(SVG + "text")]
        for label in (
            "chance of reaching the goal",
            "expected loss per run",
            "Quillon's share of the best possible",
            "share",
            "goal",
            "loss limit (max loss)",
            "100%",
            "0%",
        ):
            self.assertIn(label, texts)
        cells = [r for r in root.iter(SVG + "rect") if r.get("class") == "cell"]
        self.assertEqual(len(cells), 48)  # three panels
        titles = [c.find(SVG + "title").text for c in cells]
        self.assertIn(
            f"goal 10, max loss 40: {mine.won:.2%} reach the goal, {mine.loss:.2f} "
            f"lost per run, {mine.spins:.0f} spins",
            titles,
        )
        best = quillon_odds.best_possible(1, 100, 10, 40, "single", table_max=30).chance
        share = f"{mine.won / best:.1%}"
        self.assertIn(
            f"goal 10, max loss 40: Quillon's {mine.won:.2%} is {share} of the best possible "
            f"{best:.2%}",
            titles,
        )
        self.assertIn(f"Quillon's chance is {share} of it", out)
        self.assertEqual(
            len([r for r in root.iter(SVG + "rect") if r.get("class") == "setting"]), 3
        )

    def test_axes(self):
        self.assertEqual(map_cli.default_axis(50, 20), list(range(5, 105, 5)))
        self.assertEqual(map_cli.default_axis(200, 20), list(range(20, 420, 20)))
        self.assertEqual(map_cli.default_axis(10, 5), [4, 8, 12, 16, 20])
        self.assertEqual(map_cli.default_axis(0.5, 4), [0.25, 0.5, 0.75, 1.0])
        self.assertEqual(map_cli.axis(10, 20, 3), [10, 15, 20])
        self.assertEqual(map_cli.axis(0.1, 0.2, 3), [0.1, 0.15, 0.2])
        self.assertEqual(map_cli.axis(10, 21, 3), [10.0, 15.5, 21.0])
        self.assertEqual(map_cli.position([10, 20, 30], 25), 1.5)

    def test_mistakes_end_in_one_line(self):
        cases = [
            (("map", "--goals", "20:10"), "LOW < HIGH"),
            (("map", "--goals", "a:b"), "two amounts"),
            (("map", "--steps", "1"), "from 2 to 100"),
            (("map", "--mode", "crazy"), "Normal or Conservative"),
            (("map", "--base-unit", "0"), "above 0"),
            (("map", "--goals", "0.001:0.002", "--steps", "5"), "different amounts"),
        ]
        for argv, text in cases:
            with self.subTest(argv):
                code, out, err = run_command(*argv, "--out", self.path("x.svg"))
                self.assertEqual(code, 2)
                # The last line says it; argparse's own parser puts the usage first.
                self.assertIn("error: ", err.strip().splitlines()[-1])
                self.assertIn(text, err.strip().splitlines()[-1])
        code, _, err = run_command(
            "map", "--steps", "2", "--out", os.path.join(self.path("missing"), "x.svg")
        )
        self.assertEqual(code, 2)
        self.assertIn("cannot write", err)


class OddsLiveAndLength(ScratchFolder):
    def test_live_figures_length_and_chart(self):
        code, out, _ = run_command(
            "odds",
            "--balance",
            "100",
            "--goal",
            "10",
            "--max-loss",
            "50",
            "--no-estimate",
            "--mode",
            "Conservative",
            "--table-max",
            "20",
            "--round-seconds",
            "30",
            "--longer-than",
            "10",
            "--chart",
            self.path("len.svg"),
        )
        self.assertEqual(code, 0)
        live = quillon_odds.live_odds(1, 100, 10, 50, "single", mode="Conservative", table_max=20)
        for name, value in (("Won", live.won), ("Lost", live.lost), ("Tied", live.tied)):
            self.assertIn(f"{name:<23}{value:.4%}", out)
        length = session_length.Length(
            quillon_odds.run_length(
                1, 100, 10, 50, "single", game="live", mode="Conservative", table_max=20
            ),
            30,
        )
        median = length.quantile(0.5)
        self.assertIn(f"{median} spins ({session_length.clock_text(median * 0.5)})", out)
        self.assertIn("Longer than 10 min (20 spins)", out)
        p, exact = length.more_than(20)
        self.assertTrue(exact)
        self.assertIn(f"{p:.4%}", out)
        root = ET.parse(self.path("len.svg")).getroot()
        texts = " ".join(t.text or "" for t in root.iter(SVG + "text"))
        self.assertIn("share of runs over", texts)
        self.assertIn("30 s a round", texts)
        self.assertEqual(len(list(root.iter(SVG + "polyline"))), 2)

    def test_outcomes_chart(self):
        code, out, _ = run_command(
            "odds",
            "--no-estimate",
            "--goal",
            "10",
            "--max-loss",
            "40",
            "--outcomes-chart",
            self.path("o.svg"),
        )
        self.assertEqual(code, 0)
        from quillon_app import outcome_chart

        maximums = outcome_chart.table_maximums(1, 10, 40)
        self.assertEqual(maximums[0], 2)
        self.assertTrue(all((m - 2) % 4 == 0 for m in maximums))
        root = ET.parse(self.path("o.svg")).getroot()
        titles = [t.text for t in root.iter(SVG + "title")]
        for mode in ("Normal", "Conservative"):
            for m in (maximums[0], maximums[-1]):
                odds = quillon_odds.live_odds(1, 200, 10, 40, "single", mode=mode, table_max=m)
                for name, p in zip(("Won", "Lost", "Table Limit", "Tied"), odds[:4]):
                    if p > 0:
                        self.assertIn(f"{mode}, table maximum {m:g}: {name} {p:.2%}", titles)

    def test_quantiles_and_beyond_the_budget(self):
        class Result:
            ended = (0.0, 0.5, 0.25, 0.15)
            running = 0.1
            spins = 2.0
            spins_sd = 1.0

        x = session_length.Length(Result, 25)
        self.assertEqual(x.quantile(0.5), 1)
        self.assertEqual(x.quantile(0.9), 3)
        self.assertIsNone(x.quantile(0.99))
        self.assertEqual(x.more_than(1), (0.5, True))
        self.assertEqual(x.more_than(10), (0.1, False))
        lines = session_length.length_lines({"simulator": x}, 10)
        self.assertTrue(any("beyond the budget" in line for line in lines))
        self.assertTrue(any("mean and standard deviation are exact" in line for line in lines))
        self.assertTrue(any("under 10.0000%" in line for line in lines))

        class TooMany(Result):
            ended = ()
            running = 1.0

        lines = session_length.length_lines({"live run": session_length.Length(TooMany, 25)}, 10)
        self.assertTrue(
            any("more states than the spin-by-spin figures may hold" in line for line in lines)
        )
        self.assertFalse(any("under 100" in line for line in lines))
        svg = session_length.chart_svg({"live run": session_length.Length(TooMany, 25)}, "t")
        ET.fromstring(svg)

    def test_round_seconds_must_be_positive(self):
        code, _, err = run_command("odds", "--no-estimate", "--round-seconds", "0")
        self.assertEqual(code, 2)
        self.assertIn("--round-seconds", err)


if __name__ == "__main__":
    unittest.main()
