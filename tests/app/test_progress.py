"""Progress of long work and the figures on a screen: what the line says,
that it stays off a non-terminal, the exact odds' progress through the odds
module's callback, the per-round lines of a real-time session, and the
edges where a figure could contradict another one."""

import io
import math
import os
import re
import sys
import tempfile
import threading
import types
import unittest
from decimal import Decimal
from unittest import mock

import Quillon

from quillon_app import estimate, odds_cli, play, progress
from quillon_app.form import build_form
from quillon_app.report import RoundPrinter


_TERM = mock.patch.dict(os.environ, TERM="xterm")


def setUpModule():
    # The lines are checked as an ANSI terminal shows them, whatever the
    # terminal running the tests is.
    _TERM.start()


def tearDownModule():
    _TERM.stop()


class Terminal(io.StringIO):
    def isatty(self):
        return True


class Clock:
    def __init__(self, now=0.0):
        self.now = now

    def __call__(self):
        return self.now


def screen(text):
    """What a terminal shows last: the text after the final carriage return,
    without the erase codes."""
    return text.replace("\x1b[K", "").split("\r")[-1]


class LineAndMeter(unittest.TestCase):
    def test_line_on_a_terminal_only(self):
        clock = Clock()
        shown = Terminal()
        line = progress.Line(shown, interval=0.2, clock=clock)
        line.show("first", force=True)
        line.show("dropped: too soon")
        clock.now = 0.3
        self.assertTrue(line.due())
        line.show("second")
        self.assertEqual(screen(shown.getvalue()), "second")
        self.assertNotIn("dropped", shown.getvalue())
        line.clear()
        self.assertEqual(screen(shown.getvalue()), "")

        plain = io.StringIO()
        quiet = progress.Line(plain)
        quiet.show("nothing", force=True)
        quiet.clear()
        self.assertEqual((plain.getvalue(), quiet.due()), ("", False))

    def test_task_names_its_work(self):
        clock, shown = Clock(), Terminal()
        with progress.Task("exact odds", shown, clock=clock) as task:
            self.assertEqual(screen(shown.getvalue()), "exact odds ...")
            task.note("the length of a run")
            self.assertEqual(screen(shown.getvalue()), "the length of a run ...")
            clock.now = 0.1
            task.fraction(0.5)  # too soon after the last show
            self.assertEqual(screen(shown.getvalue()), "the length of a run ...")
            clock.now = 2.0
            task.fraction(0.5)
            self.assertEqual(screen(shown.getvalue()), "the length of a run: 50%, about 2 s left")
            clock.now = 2.1
            task.fraction(1.0)  # the end is always shown
            self.assertEqual(screen(shown.getvalue()), "the length of a run: 100%")
            # An error line clears every progress line first, a Task's too.
            progress.clear_line()
            self.assertEqual(screen(shown.getvalue()), "")
        plain = io.StringIO()
        with progress.Task("quiet", plain) as task:
            task.fraction(1.0)
        self.assertEqual(plain.getvalue(), "")

    def test_background_work(self):
        # Its answer, with a line naming what it does while it is awaited;
        # an error of the work is raised where it is awaited.
        done = threading.Event()

        class Watched(Terminal):
            def write(self, text):
                if "the length of a run" in text:
                    done.set()
                return super().write(text)

        def work(task):
            task.note("the length of a run")
            done.wait(60)
            return 42

        shown = Watched()
        self.assertEqual(progress.Background(work).answer("exact odds", shown), 42)
        self.assertEqual(screen(shown.getvalue()), "")
        self.assertIn("the length of a run ...", shown.getvalue())

        def failing(task):
            raise ValueError("no odds here")

        with self.assertRaisesRegex(ValueError, "no odds here"):
            progress.Background(failing).answer("exact odds", Terminal())

    def test_meter_texts(self):
        clock, wall = Clock(100.0), Clock(0.0)
        meter = progress.Meter(10000, "runs", clock=clock, wall=wall, settle=0.5)
        cases = [
            # elapsed, done, text (end times in the local zone: checked apart)
            (0.0, 0, "0 of 10,000 runs (0%)"),
            (0.2, 1000, "1,000 of 10,000 runs (10%)"),  # too early for a rate
            (2.0, 5000, "5,000 of 10,000 runs (50%), 2,500 runs/s, about 2 s left, done at "),
            (
                10.0,
                1000,
                "1,000 of 10,000 runs (10%), 100 runs/s, about 1 min 30 s left, " "done at ",
            ),
        ]
        for elapsed, done, text in cases:
            with self.subTest(elapsed=elapsed, done=done):
                clock.now = 100.0 + elapsed
                got = meter.text(done)
                self.assertTrue(got.startswith(text), got)
                self.assertEqual("done at" in got, text.endswith("done at "))
        clock.now = 104.0
        self.assertRegex(
            meter.fraction_text(0.25), r"^25% done, about 12 s left, done at " r"\d\d:\d\d:\d\d$"
        )
        self.assertEqual(meter.fraction_text(1.0), "100% done, 4 s so far")
        self.assertEqual(
            [progress.duration(s) for s in (0.2, 59, 61, 3725)],
            ["under 1 s", "59 s", "1 min 01 s", "1 h 02 min"],
        )


class TellingTheTruth(unittest.TestCase):
    """The time left from the pace of the work itself, the figures kept whole
    on a narrow line, and a long virtual session's spins and balance."""

    def test_time_left_from_the_pace_after_a_set_up(self):
        clock, shown = Clock(), Terminal()
        with progress.Task("odds", shown, clock=clock) as task:
            cases = [
                # time, fraction reported, screen
                (5.0, 0.0, "odds ... 5 s so far"),  # counting states: no pace yet
                (10.0, 0.0, "odds ... 10 s so far"),
                (11.0, 0.1, "odds: 10%"),  # the pace starts here, not at 0 s
                (15.0, 0.5, "odds: 50%, about 5 s left"),
                (16.0, 1.0, "odds: 100%"),
            ]
            for now, fraction, screen_text in cases:
                with self.subTest(now=now):
                    clock.now = now
                    task.fraction(fraction)
                    self.assertEqual(screen(shown.getvalue()), screen_text)

    def test_figures_fit_before_the_label(self):
        forms = ["1,000 of 10,000 runs (10%), 100 runs/s, about 1 min 30 s left", "10%, 1 min"]
        cases = [
            (80, "Estimating 1: ", "Estimating 1: " + forms[0]),
            (40, "Estimating 1: ", "Estimating 1: 10%, 1 min"),
            (20, "Estimating base unit 1: ", "Estimat...10%, 1 min"),
            (8, "Estimating: ", "Estimati"),  # too narrow for any: cut
        ]
        for width, label, text in cases:
            with self.subTest(width=width):
                got = progress.fit(label, forms, width)
                self.assertEqual(got, text)
                self.assertLessEqual(len(got), width)

    def test_a_long_virtual_session_shows_spins_and_balance(self):
        from quillon_app.session_screen import SessionProgress
        from standin.table import Bet, RoundResult

        clock, shown = Clock(), Terminal()
        line = progress.Line(shown, interval=0, clock=clock)
        meter = SessionProgress(line, 100, "USD", clock=clock, after=1.0)
        lost = RoundResult(0, 0, Bet(0, on={("dozen", 1): Decimal(1), ("dozen", 3): Decimal(1)}))
        won = RoundResult(1, 1, Bet(1, on={("dozen", 1): Decimal(3), ("dozen", 3): Decimal(3)}))
        for now, result, screen_text in (
            (0.5, lost, ""),  # under a second: nothing shown
            (1.5, won, "Playing the session: 2 spins, balance 101.00 USD"),
        ):
            clock.now = now
            meter(result)
            self.assertEqual(screen(shown.getvalue()), screen_text)


class OddsProgress(unittest.TestCase):
    """The exact odds' progress, against the odds module's callback."""

    def fake_module(self):
        calls = []
        module = types.ModuleType("quillon_odds")
        module.OddsError = type("OddsError", (Exception,), {})

        def exact_odds(*args, progress=None):
            calls.append((args, progress is not None))
            for fraction in (0.0, 0.5, 1.0) if progress else ():
                progress(fraction)
            return "odds"

        module.exact_odds = exact_odds
        return module, calls

    def test_progress_when_the_module_reports_it(self):
        module, calls = self.fake_module()
        shown = Terminal()
        line = progress.Line(shown, interval=0)
        with mock.patch.dict(sys.modules, quillon_odds=module):
            self.assertEqual(odds_cli.exact_odds(1, 100, 10, 50, "single", line), "odds")
        self.assertEqual(calls, [((1, 100, 10, 50, "single"), True)])
        self.assertIn("Exact odds: 50% done", shown.getvalue())
        self.assertEqual(screen(shown.getvalue()), "")  # cleared once done

    def test_the_odds_module_reports_its_progress(self):
        import quillon_odds

        fractions = []
        odds = quillon_odds.exact_odds(1, 1000, 100, 500, "single", progress=fractions.append)
        self.assertEqual(fractions[-1], 1.0)
        self.assertEqual(fractions, sorted(fractions))
        shown = Terminal()
        line = progress.Line(shown, interval=0)
        self.assertEqual(odds_cli.exact_odds(1, 1000, 100, 500, "single", line), odds)
        self.assertIn("Exact odds: 100% done", shown.getvalue())

    def test_off_a_terminal_no_callback(self):
        module, calls = self.fake_module()
        with mock.patch.dict(sys.modules, quillon_odds=module):
            odds_cli.exact_odds(1, 100, 10, 50, "single", progress.Line(io.StringIO()))
        self.assertEqual(calls, [((1, 100, 10, 50, "single"), False)])


class EstimateProgress(unittest.TestCase):
    def test_runs_counted_and_the_engine_put_back(self):
        shown = Terminal()
        line = progress.Line(shown, interval=0)
        money = play.Money(10, 100, 20, 100)
        real = Quillon.Quillon_Simulator
        # Wide enough for the longest form: on a slow machine the rate and the
        # time left join the count, and a narrow line would drop the count.
        with mock.patch.dict(os.environ, {"COLUMNS": "300"}):
            value = estimate.success_percentage(money, line=line)
        self.assertIs(Quillon.Quillon_Simulator, real)
        self.assertTrue(0 < value < 100)
        counts = [
            int(n.replace(",", ""))
            for n in re.findall(r"([\d,]+) of 10,000 runs", shown.getvalue())
        ]
        self.assertEqual(counts[-1], 10000)
        self.assertEqual(counts, sorted(counts))


class RealTimeLines(unittest.TestCase):
    """A line per round, by the table's own account of stakes and payouts:
    it ends at the engine's final balance."""

    def test_one_line_per_round(self):
        with tempfile.TemporaryDirectory() as out, mock.patch.dict(os.environ):
            saved = Quillon.time, Quillon.datetime
            self.addCleanup(
                lambda: (setattr(Quillon, "time", saved[0]), setattr(Quillon, "datetime", saved[1]))
            )
            lines = []
            printer = RoundPrinter(200, "USD", out=lambda text, flush: lines.append(text))
            money = play.Money(1, 200, 20, 200)
            result = play.play_session(
                out,
                play.Table(seed=8),
                money,
                build_form(("dozens", 1, 3)),
                live_stats=False,
                on_round=printer,
            )
        self.assertEqual(len(lines), result.spins)
        self.assertRegex(
            lines[0],
            r"^Round 1: stake 2\.00 USD on dozens 1 and 3 \(2 chips, "
            r"0 doublings\); pocket \d+: (won|lost); balance [\d.]+ USD$",
        )
        self.assertTrue(lines[-1].endswith(f"balance {result.final_balance:.2f} USD"))


class Figures(unittest.TestCase):
    """Edges where two figures on one screen could disagree."""

    def test_chances_as_shown(self):
        cases = [
            (0.0, 4, "0.0000%"),
            (1.0, 4, "100.0000%"),
            (0.5, 4, "50.0000%"),
            (4.8e-159, 4, "< 0.0001%"),
            (4.9e-7, 4, "< 0.0001%"),
            (1e-6, 4, "0.0001%"),
            (1 - 1e-9, 4, "> 99.9999%"),
            (0.00004, 2, "< 0.01%"),
            (0.64864864, 2, "64.86%"),
        ]
        for p, decimals, text in cases:
            with self.subTest(p=p):
                self.assertEqual(odds_cli.chance(p, decimals), text)

    def test_interval_ends_are_exact(self):
        for successes, low, high in ((0, 0.0, None), (10000, None, 1.0), (1, None, None)):
            with self.subTest(successes=successes):
                got = odds_cli.wilson_interval(successes, 10000)
                if low is not None:
                    self.assertEqual(got[0], low)
                if high is not None:
                    self.assertEqual(got[1], high)
                self.assertTrue(0.0 <= got[0] < got[1] <= 1.0)

    def test_exact_zero_and_one_are_inside_their_estimates(self):
        Odds = types.SimpleNamespace
        for goal, estimate_share in ((0.0, 0.0), (1.0, 100.0)):
            with self.subTest(goal=goal):
                odds = Odds(goal=goal, loss_limit=1 - goal, spins=0.0, final_balance=0.0, loss=0.0)
                text = "\n".join(odds_cli.odds_lines(odds, estimate_share))
                self.assertIn("inside the estimate's 95% interval", text)
                self.assertNotIn("e-", text)

    def test_search_picks_add_up(self):
        picks = odds_cli.search_picks([0.5, 0.5000001, None])
        self.assertAlmostEqual(math.fsum(picks), 1.0, places=9)
        self.assertEqual(picks[2], 0.0)


if __name__ == "__main__":
    unittest.main()
