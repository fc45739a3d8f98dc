"""The Quillon program end to end on the stand-in table: the form it saves
is the one the engine reads, sessions play clean on the table in both
placement methods and modes, and everything it reports is where it says."""

import contextlib
import csv
import email
import email.policy
import io
import os
import re
import tempfile
import threading
import time
import unittest
from decimal import Decimal
from unittest import mock

import Quillon
import Rotora

from quillon_app import cli, play
from quillon_app import form as settings_form
from quillon_app.errors import UserError
from quillon_app.options import amount as parse_amount
from quillon_app.form import build_form, parse_targets
from quillon_app.report import print_session
from standin import records
from standin.wheel import column_of, dozen_of


def run(*argv):
    """(exit status, printed text) of the program."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = cli.main(list(argv))
    return status, out.getvalue()


def report(text):
    """The "Name:  value" lines of the program's report."""
    return {m.group(1): m.group(2) for m in re.finditer(r"^([A-Z][\w -]*):\s+(.*)$", text, re.M)}


def table_balance(session, initial):
    """The balance as the table's cloth made it: every bet's chips taken,
    and three times the chips on a target that holds its round's pocket
    paid back."""
    balance = Decimal(str(initial))
    for bet in session.bets:
        pocket = session.table.pocket(bet.round)
        for (kind, index), amount in bet.on.items():
            balance -= amount
            if (dozen_of if kind == "dozen" else column_of)(pocket) == index:
                balance += 3 * amount
    return balance


class ProgramFixture(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.TemporaryDirectory()
        self.addCleanup(self.out.cleanup)
        # A session sets APPDATA and binds its clock in the engine.
        environment = mock.patch.dict(os.environ)
        environment.start()
        self.addCleanup(environment.stop)
        saved = {name: Quillon.__dict__[name] for name in ("time", "datetime")}

        def restore():
            for name, value in saved.items():
                setattr(Quillon, name, value)

        self.addCleanup(restore)

    def session(self, *options):
        return run("session", "--out", self.out.name, "--no-estimate", *options)


class SavedForm(unittest.TestCase):
    """What the engine reads from the form the program saves."""

    CASES = [
        (
            ("dozens", 1, 3),
            None,
            None,
            "Normal",
            ("Tarv Dozens Before", "1", "3", "", None, "", "", "Normal"),
        ),
        (
            ("columns", 2, 3),
            ("dozens", 1, 2),
            3,
            "Conservative",
            ("Tarv Columns Before", "2", "3", "3", "Tarv Dozens After", "1", "2", "Conservative"),
        ),
        (
            ("dozens", 2, 1),
            ("columns", 3, 3),
            1,
            "Normal",
            ("Tarv Dozens Before", "2", "1", "1", "Tarv Columns After", "3", "3", "Normal"),
        ),
    ]

    def test_cases(self):
        for before, after, change, mode, raw in self.CASES:
            with self.subTest(before=before, after=after):
                form = build_form(before, after, change, mode)
                self.assertEqual(Quillon.process_data(form), raw)

    def test_targets_text(self):
        self.assertEqual(parse_targets(" Columns : 2, 3"), ("columns", 2, 3))
        for text in (
            "dozen:1,3",
            "dozens:1",
            "dozens:1,4",
            "dozens:a,b",
            "dozens:1,2,3",
            "",
            "dozens:2,2",
        ):
            with self.subTest(text):
                with self.assertRaises(ValueError):
                    parse_targets(text)

    def test_amounts_keep_their_kind(self):
        for text, value in (
            ("100", 100),
            ("-5", -5),
            ("100.5", 100.5),
            ("1e3", 1000.0),
            ("100.0", 100.0),
        ):
            with self.subTest(text):
                got = parse_amount(text)
                self.assertEqual((got, type(got)), (value, type(value)))


class Sessions(ProgramFixture):
    def test_clean_sessions_on_the_table(self):
        cases = [
            ("--method", "old"),
            ("--method", "planned"),
            ("--method", "mixed"),
            (
                "--mode",
                "Conservative",
                "--base-unit",
                "0.5",
                "--balance",
                "100.0",
                "--max-loss",
                "100",
            ),
            ("--before", "columns:1,2", "--change", "2", "--after", "dozens:2,3"),
            ("--light-asks", "3", "--casino", "Stake_us", "--no-graph"),
        ]
        for options in cases:
            with self.subTest(options):
                status, text = self.session("--seed", "11", *options)
                self.assertEqual(status, 0)
                session = Rotora.current()
                # the table checks that every bet's clicks add up to the stake
                self.assertEqual(session.errors, [])
                self.assertGreater(len(session.bets), 0)
                lines = report(text)
                (row,) = session.calls_named("save_data")[-1]
                self.assertEqual(lines["Outcome"], row[7])
                self.assertTrue(lines["Final balance"].startswith(f"{row[6]:.2f} USD"))
                self.assertEqual(int(lines["Spins"]), len(session.reads))
                self.assertIn(f"{session.run_info['mode']} mode", text)

    def test_every_bet_is_read_and_paid_as_on_the_table(self):
        # Default sessions, won and lost; 5, 8 and 10 are lost
        # sessions whose last bet was once left on the table unread.
        for seed in range(1, 16):
            with self.subTest(seed=seed):
                status, text = self.session("--seed", str(seed))
                self.assertEqual(status, 0)
                session = Rotora.current()
                self.assertEqual(session.errors, [])
                self.assertEqual([r for r, _ in session.reads], [b.round for b in session.bets])
                (row,) = session.calls_named("save_data")[-1]
                self.assertEqual(Decimal(str(row[6])), table_balance(session, row[4]))
                self.assertEqual(report(text)["Final balance"].split()[0], f"{row[6]:.2f}")

    def test_reported_files(self):
        status, text = self.session("--seed", "4", "--to", "me@example.org")
        lines = report(text)
        with open(lines["Chart"]) as f:
            self.assertIn("<svg", f.read())
        with open(lines["E-mail"], "rb") as f:
            message = email.message_from_bytes(f.read())
        self.assertEqual(message["From"], "quillon@localhost")
        self.assertEqual(message["To"], "me@example.org")
        self.assertIn(lines["Outcome"], message["Subject"])
        body = dict(line.split(":", 1) for line in message.get_payload().splitlines())
        self.assertEqual(body["spins"].strip(), lines["Spins"])
        self.assertEqual(body["mode"].strip(), "Normal")
        with open(lines["Records"], newline="") as f:
            header, *points = csv.reader(f)
        self.assertEqual(header, ["session", "spin", "balance"])
        self.assertEqual(points[-1], ["1", lines["Spins"], lines["Final balance"].split()[0]])
        # the run took its settings and left the file empty for the next one
        settings = os.path.join(
            self.out.name, "appdata", "0001", "Ludora_Roulette", "form_data.txt"
        )
        self.assertTrue(lines["Saved form"].startswith(settings))
        self.assertEqual(os.path.getsize(settings), 0)

    def test_a_second_session_adds_its_own_rows(self):
        self.session("--seed", "4")
        status, text = self.session("--seed", "5", "--mode", "CONSERVATIVE")
        self.assertIn("Session 2 at", text)
        summary = report(text)["Records"].replace("balances.csv", "summary.csv")
        with open(summary, newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(
            [(r["session"], r["mode"]) for r in rows], [("1", "Normal"), ("2", "Conservative")]
        )

    def test_the_placement_method_shows(self):
        placements = {}
        for method in ("old", "planned", "mixed"):
            status, text = self.session("--seed", "6", "--method", method)
            placements[method] = report(text)["Placement"]
            self.assertTrue(placements[method].startswith(f"{method}: "))
        # the same spins, placed with other chips and clicks
        old, planned = (
            re.search(r"([\d.]+) chips placed and ([\d.]+) doubling", placements[m]).groups()
            for m in ("old", "planned")
        )
        self.assertEqual(old[1], "0.00")
        self.assertNotEqual(old, planned)

    def test_pair_changes_reach_the_table(self):
        status, text = self.session("--seed", "2", "--change", "1", "--after", "columns:2,3")
        self.assertIn("The new choices are 2 and 3", text)
        self.assertIn("The new choices are 1 and 3", text)
        session = Rotora.current()
        self.assertTrue(session.calls_named("click_on_column"))
        self.assertTrue(session.calls_named("click_on_twelve"))

    def test_a_session_is_the_default_command(self):
        status, text = run("--out", self.out.name, "--no-estimate", "--seed", "1")
        self.assertEqual(status, 0)
        self.assertIn("Outcome", report(text))

    def test_refused_stake_saves_no_form(self):
        # refused before the form is saved: no run could read it
        with self.assertRaisesRegex(UserError, "stake above 0"):
            self.session("--base-unit", "0.001")
        self.assertFalse(os.path.exists(os.path.join(self.out.name, "appdata")))


class Outcomes(ProgramFixture):
    """The outcome as the report, the summary row and the e-mail give it."""

    def recorded(self):
        with open(os.path.join(self.out.name, "data", "summary.csv"), newline="") as f:
            row = list(csv.DictReader(f))[-1]
        mail = sorted(os.listdir(os.path.join(self.out.name, "outbox")))[-1]
        with open(os.path.join(self.out.name, "outbox", mail), "rb") as f:
            return row, email.message_from_binary_file(f, policy=email.policy.default)

    def test_outcomes_and_what_they_mean(self):
        # (options, outcome, the report's line about it)
        cases = [
            (("--seed", "1"), "Won", None),
            (("--seed", "1", "--table-max", "3"), "Tied", "Tied: the session stopped between"),
            (("--seed", "1", "--table-max", "2.5"), "Table Limit", "Table Limit: the session "),
        ]
        for options, outcome, note in cases:
            with self.subTest(options):
                status, text = self.session("--no-graph", *options)
                self.assertEqual(report(text)["Outcome"], outcome)
                notes = [line.strip() for line in text.splitlines()[2:4] if line.startswith(" ")]
                self.assertEqual([n[: len(note)] for n in notes], [note] if note else [])
                row, message = self.recorded()
                self.assertEqual(row["result"], outcome)
                self.assertTrue(message["Subject"].endswith(f": {outcome}"))
                self.assertEqual(row["final balance"], row["table balance"])

    def test_a_balance_the_table_does_not_bear_out(self):
        # Stakes of 0.6 from chips of 0.5 and up: the cloth holds other
        # amounts than the engine counts.
        table = play.Table(seed=2, chips=[0.5, 1, 2, 5])
        money = play.Money(0.3, 200, 50, 200)
        result = play.play_session(self.out.name, table, money, build_form(("dozens", 1, 3)))
        session = Rotora.current()
        self.assertTrue(result.outcome.endswith(" (disputed)"), result.outcome)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            print_session(result, table, money, "Normal")
        line = printed.getvalue().splitlines()[2].strip()
        on_the_cloth = table_balance(session, 200)
        not_carried = sum(1 for bet in session.bets if not bet.carried())
        self.assertEqual(
            line,
            f"not the table's: the table's account is {on_the_cloth:.2f} USD, the strategy's "
            f"balance {result.final_balance:.2f} USD; {not_carried} of {len(session.bets)} bets "
            "not carried by the table as placed",
        )
        row, message = self.recorded()
        self.assertEqual(row["result"], result.outcome)
        self.assertEqual(row["table balance"], f"{on_the_cloth:.2f}")
        self.assertEqual(row["bets not carried"], str(not_carried))
        self.assertIn(result.outcome, message["Subject"])
        self.assertIn(line.removeprefix("not the table's: "), message.get_content())


class Waits(ProgramFixture):
    """A wait on the host longer than the stated time is said on stderr,
    once, and the session then goes on."""

    def test_each_wait_is_said(self):
        write_form = settings_form.write_form
        saved = {}

        def save_nothing(appdata, form):
            # the form's file is there, empty, as if the save never came
            saved.update(appdata=appdata, form=form)
            path = write_form(appdata, {})
            open(path, "w").close()
            return path

        def lock_of(out):
            lock = records.locked(out)
            lock.__enter__()
            saved["lock"] = lock
            return contextlib.nullcontext()

        # (what keeps the engine or the session waiting, how the wait ends,
        #  options, what stderr says)
        cases = [
            (
                lambda out: mock.patch.object(settings_form, "write_form", save_nothing),
                lambda: write_form(saved["appdata"], saved["form"]),
                (),
                "scripts/run: the engine has waited 0.2 s for its settings file "
                "{out}/appdata/0001/Ludora_Roulette/form_data.txt; it goes on waiting "
                "(Ctrl+C stops it)\n",
            ),
            (
                lambda out: contextlib.nullcontext(),
                lambda: setattr(Rotora.current(), "light_asks", 0),
                ("--light-asks", str(10**9)),
                "scripts/run: the engine has waited 0.2 s for the table, which answers "
                "is_light: busy; it goes on waiting (Ctrl+C stops it)\n",
            ),
            (
                lock_of,
                lambda: saved["lock"].__exit__(None, None, None),
                (),
                "scripts/run: waiting for another session to finish writing its records "
                "in {out} ...\n",
            ),
        ]
        patience = (
            mock.patch.object(play, "WAIT_NOTICE_SECONDS", 0.2),
            mock.patch.object(records, "WAIT_NOTICE_SECONDS", 0.2),
        )
        for k, (waiting, end_wait, options, said) in enumerate(cases):
            out = os.path.join(self.out.name, str(k))
            said = said.format(out=out)
            with self.subTest(said), patience[0], patience[1], waiting(out):
                err = io.StringIO()
                ender = threading.Thread(target=self.when_said, args=(err, said, end_wait))
                ender.start()
                with contextlib.redirect_stderr(err):
                    status, text = run("--out", out, "--seed", "1", "--no-estimate", *options)
                ender.join()
                self.assertEqual((status, err.getvalue()), (0, said))
                self.assertIn("Outcome:", text)

    def when_said(self, err, said, end_wait):
        deadline = time.monotonic() + 60
        while said not in err.getvalue() and time.monotonic() < deadline:
            time.sleep(0.01)
        end_wait()


class Estimates(ProgramFixture):
    ARGS = (
        "estimate",
        "--chips",
        "10,25",
        "--base-unit",
        "10",
        "--balance",
        "100",
        "--goal",
        "20",
        "--max-loss",
        "100",
        "--seed",
        "5",
    )

    def test_estimate_and_best_unit(self):
        status, text = run(*self.ARGS, "--out", self.out.name)
        self.assertEqual(status, 0)
        lines = report(text)
        estimate = re.fullmatch(
            r"([\d.]+)% of runs reach the goal with base unit 10", lines["Estimate"]
        )
        best = re.fullmatch(r"(\S+) \(([\d.]+)% of runs reach the goal\)", lines["Best base unit"])
        self.assertTrue(estimate and best, text)
        # 25 is above the goal of 20, so only 10 is estimated
        self.assertEqual(best.group(1), "10")
        rows = dict(re.findall(r"^\s+(\d+)\s+(\S+)", text, re.M))
        self.assertEqual(rows, {"10": best.group(2) + "%", "25": "-"})
        self.assertIn("(not in the search: above the goal)", text)
        # one estimate, shown three times
        self.assertEqual(estimate.group(1), best.group(2))
        for percentage in (estimate.group(1), best.group(2)):
            self.assertTrue(0 < float(percentage) < 100, text)
        # seeded: the same answers again
        self.assertEqual(run(*self.ARGS, "--out", self.out.name)[1], text)


class HostHelp(unittest.TestCase):
    """A host developer reads the docstrings: each names every argument."""

    def published(self):
        import importlib.util
        import shutil

        functions = [
            getattr(Quillon, name)
            for name in (
                "read_data_from_file",
                "process_data",
                "get_roulette_numbers",
                "Quillon_Strategy",
                "Quillon_Simulator",
                "Quillon_Percentage",
                "Quillon_Optimal_Base_Unit",
            )
        ]
        # The installer installs when imported: import a copy where there is
        # nothing to install into, and keep its complaints off the log.
        built = importlib.util.find_spec("Add_strategy_Quillon").origin
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        copy = shutil.copy(built, folder.name)
        spec = importlib.util.spec_from_file_location("Add_strategy_Quillon", copy)
        installer = importlib.util.module_from_spec(spec)
        with contextlib.redirect_stdout(io.StringIO()):
            spec.loader.exec_module(installer)
        functions += [
            getattr(installer, name)
            for name in (
                "add_code_after_line",
                "add_code_after_two_lines",
                "add_code_after_three_lines",
                "delete_blocks_from_html_file",
                "delete_blocks_from_js_file",
            )
        ]
        return functions, installer

    def test_every_argument_is_explained(self):
        import inspect

        functions, installer = self.published()
        for function in functions:
            with self.subTest(function.__name__):
                doc = function.__doc__ or ""
                self.assertGreater(len(doc.split()), 10, doc)
                for name in inspect.signature(function).parameters:
                    self.assertIn(name, doc)
        self.assertIn("beside", installer.__doc__)
        self.assertIn("Rotora, Live_Graph and\nPercentages", Quillon.__doc__)


if __name__ == "__main__":
    unittest.main()
