"""The program run as a user runs it, in a process of its own
(`python -m quillon_app` with the import path scripts/run gives it): what a
mistake, Ctrl+C, a closed pipe and a terminal look like from outside."""

import contextlib
import csv
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROG = "scripts/run"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def program(*args, env=None, **options):
    """Popen of the program with the caller's import path (the test runner's
    is the one scripts/run sets), Ctrl+C delivered as at a terminal and
    `env` added to the environment."""
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", **(env or {}))
    env.setdefault(
        "PYTHONPATH",
        os.pathsep.join([os.path.join(REPO, "build", "modules"), os.path.join(REPO, "host"), REPO]),
    )
    return subprocess.Popen(
        [sys.executable, "-m", "quillon_app", *args],
        env=env,
        cwd=options.pop("cwd", REPO),
        # A runner may ignore SIGINT; a user's shell does not.
        preexec_fn=options.pop("preexec_fn", lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)),
        text=True,
        **options,
    )


def run(*args, timeout=120):
    process = program(*args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out, err


class Scratch(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.tmp = folder.name
        self.out = os.path.join(self.tmp, "out")


class Mistakes(Scratch):
    """Each refused before any work: one line on stderr, status 2, nothing
    on stdout and nothing written."""

    def cases(self):
        a_file = os.path.join(self.tmp, "a-file")
        with open(a_file, "w"):
            pass
        return [
            # money
            (("--base-unit", "0"), "argument --base-unit: must be above 0"),
            (("--balance", "-100"), "argument --balance: must be above 0"),
            (("--goal", "0"), "argument --goal: must be above 0"),
            (("--max-loss", "-5"), "argument --max-loss: must be above 0"),
            (("--balance", "lots"), "argument --balance: not an amount: 'lots'"),
            (("--goal", "nan"), "argument --goal: not a finite amount"),
            (("estimate", "--balance", "-10"), "argument --balance: must be above 0"),
            (("estimate", "--chips", "0"), "argument --chips: must be above 0"),
            (("estimate", "--chips", "0.125"), "0.125 is not a whole number of cents"),
            (("odds", "--base-unit", "0"), "argument --base-unit: must be above 0"),
            (("best", "--units", "1,-2"), "argument --units: must be above 0"),
            # strategy
            (("--mode", "Crazy"), "argument --mode: use Normal or Conservative"),
            (("--change", "0", "--after", "columns:1,2"), "argument --change: must be at least 1"),
            (("--change", "-1"), "argument --change: must be at least 1"),
            (("--change", "2"), "--after and --change go together"),
            (("--after", "columns:1,2"), "--after and --change go together"),
            (("--before", "dozens:2,2"), "the two dozens must differ"),
            (("--before", "rows:1,2"), "the kind must be 'dozens' or 'columns'"),
            (("--light-asks", "-1"), "argument --light-asks: must be at least 0"),
            # places
            (("--out", a_file), "argument --out: "),
            (("--out", "/proc/quillon"), "argument --out: cannot write into"),
            (("best", "--units", "1", "--chart", self.tmp), "argument --chart: "),
            (("odds", "--chart", "/proc/quillon/x.svg"), "argument --chart: cannot write"),
            (("odds", "--outcomes-chart", self.tmp), "argument --outcomes-chart: "),
            (("map", "--out", "/proc/quillon/m.svg"), "argument --out: cannot write"),
            (("map", "--out", a_file + ".svg", "--csv", a_file + "/x"), "argument --csv: "),
            (("odds", "--chart", os.path.join(self.tmp, "missing", "x.svg")), "no folder"),
            # the other options, each with its own message
            (("odds", "--round-seconds", "0"), "argument --round-seconds: must be above 0"),
            (("odds", "--longer-than", "-5"), "argument --longer-than: must be at least 0"),
            (("map", "--threads", "0"), "argument --threads: must be at least 1"),
            (("map", "--table-max", "0"), "argument --table-max: must be above 0"),
            # options are named in full
            (("--max", "300"), "unrecognized arguments: --max 300"),
            (("odds", "--base", "2"), "unrecognized arguments: --base 2"),
            # commands
            (("frobnicate",), "no command 'frobnicate'"),
            (("help", "frobnicate"), "no command 'frobnicate'"),
            # what the table could not take, refused before the form is saved
            (("--base-unit", "0.001", "--no-estimate"), "needs a stake above 0"),
            (("--base-unit", "0.3"), "0.3 puts 0.30 on each target, which the chips"),
            (("--base-unit", "0.125", "--chips", "0.01,1"), "halves, one on each target, are"),
            (
                ("--base-unit", "600", "--balance", "2000", "--max-loss", "2000"),
                "600 stakes 1200 first (both targets), above the table maximum 1000",
            ),
            (("--balance", "200", "--max-loss", "400"), "--max-loss: 400 is above the balance"),
            (("map", "--balance", "10"), "argument --max-loss: 200 is above the balance 10"),
            (("map", "--max-losses", "100:300"), "--max-losses: 300 is above the balance 200"),
        ]

    def test_each_mistake_is_one_line(self):
        for args, message in self.cases():
            if (
                args[0] not in ("frobnicate", "help", "odds", "best", "estimate", "map")
                and "--out" not in args
            ):
                args = args + ("--out", self.out)
            if args[0] == "map" and "--out" not in args:
                args = args + ("--out", os.path.join(self.tmp, "m.svg"))
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, 2, err)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith(f"{PROG}: error: "), err)
                self.assertIn(message, lines[0])
                self.assertEqual(out, "")
                # refused before the form is saved, so before play
                self.assertFalse(os.path.exists(os.path.join(self.out, "appdata")))
                self.assertFalse(os.path.exists(os.path.join(self.out, "data")))
                self.assertLessEqual(set(os.listdir(self.tmp)), {"a-file", "out"})


class CallersFolder(Scratch):
    """scripts/run works from the project root; the paths a user gives are
    still taken, and shown, where the user stands."""

    def test_relative_paths_are_the_callers(self):
        cases = [
            (("map", "--steps", "2", "--out", "m.svg"), ["m.csv", "m.svg"], "Map: m.svg\n"),
            (
                ("--seed", "1", "--no-estimate", "--no-graph", "--out", "o"),
                ["o"],
                os.path.join(self.tmp, "o", "data", "summary.csv"),
            ),
        ]
        # scripts/run builds and runs its own modules: a sanitizer run's
        # preloaded runtime would only judge the shell.
        sanitizer = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PYTHONMALLOC")
        env = {k: v for k, v in os.environ.items() if k not in sanitizer}
        for args, made, shown in cases:
            with self.subTest(args=args):
                done = subprocess.run(
                    [os.path.join(REPO, "scripts", "run"), *args],
                    cwd=self.tmp,
                    env=env,
                    capture_output=True,
                    text=True,
                    timeout=600,
                )
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(sorted(os.listdir(self.tmp)), made)
                self.assertIn(shown, done.stdout)
                for name in made:
                    self.assertFalse(os.path.exists(os.path.join(REPO, name)), name)
                for name in made:
                    path = os.path.join(self.tmp, name)
                    if os.path.isdir(path):
                        shutil.rmtree(path)
                    else:
                        os.remove(path)


class MapWithinTheBalance(Scratch):
    def test_grid_and_advice(self):
        # Every loss limit from 175 up gives the same run at this table
        # maximum: the advice names the smallest of them on the map.
        svg = os.path.join(self.tmp, "m.svg")
        status, out, err = run(
            "map",
            *("--base-unit", "2", "--balance", "300", "--goal", "60", "--max-loss", "250"),
            *("--mode", "Conservative", "--table-max", "50", "--out", svg),
        )
        self.assertEqual((status, err), (0, ""))
        with open(os.path.join(self.tmp, "m.csv")) as f:
            rows = [r for r in csv.DictReader(f) if r["goal"] == "60"]
        limits = [int(r["max_loss"]) for r in rows]
        self.assertEqual(limits, list(range(15, 301, 15)))
        top = max(float(r["won"]) for r in rows)
        plateau = [int(r["max_loss"]) for r in rows if float(r["won"]) == top]
        self.assertEqual(plateau, list(range(180, 301, 15)))
        self.assertIn(f"the best loss limit on the map is 180 ({top:.2%})", out)


class ClosingFigures(Scratch):
    """The figures after a session or an estimate: the exact odds of the
    game played, the simulator's estimates labelled as such, one figure per
    unit on a screen, and no unit the table cannot take named best."""

    def test_figures_of_the_game_played(self):
        import quillon_odds

        cases = [
            # a low maximum: 10 and 25 cannot be bet, the live run mostly ties
            (("--table-max", "10", "--seed", "4", "--no-graph"), (1, 200, 50, 200, 10)),
            (("estimate", "--chips", "1,100", "--base-unit", "100", "--seed", "1"), None),
            (("estimate", "--chips", "0.5,1,2", "--base-unit", "0.3", "--seed", "2"), None),
        ]
        for args, live in cases:
            with self.subTest(args=args):
                status, out, err = run(*args, "--out", self.out)
                self.assertEqual((status, err), (0, ""))
                self.assertIn("The simulator's game (Quillon_Simulator: no table maximum", out)
                figures, barred, rows = {}, set(), []
                for unit, figure, rest in re.findall(r"^  +(\S+) +([\d.]+)%(.*)$", out, re.M):
                    figures.setdefault(unit, set()).add(figure)
                    rows.append((unit, float(figure)))
                    if "not at this table" in rest or "not in the search" in rest:
                        barred.add(unit)
                for figure, unit in re.findall(
                    r"^Estimate: +([\d.]+)% .* base unit (\S+)$", out, re.M
                ):
                    figures.setdefault(unit, set()).add(figure)
                ((best, figure),) = re.findall(r"^Best base unit: (\S+) \(([\d.]+)%", out, re.M)
                figures.setdefault(best, set()).add(figure)
                for unit, shown in figures.items():
                    self.assertEqual(len(shown), 1, f"unit {unit}: {shown}")
                playable = [(f, u) for u, f in rows if u not in barred]
                self.assertEqual(float(figure), max(f for f, _ in playable))
                self.assertNotIn(best, barred)
                if live is not None:
                    u, b, g, m, x = live
                    exact = quillon_odds.live_odds(u, b, g, m, "single", table_max=x)
                    self.assertIn(
                        f"table maximum {x}), exact odds:\n  Won {exact.won:.2%}, "
                        f"Lost {exact.lost:.2%}, Table Limit {exact.table_limit:.2%}, "
                        f"Tied {exact.tied:.2%}",
                        out,
                    )
                    self.assertIn("(not at this table: stakes 20 first", out)
                    self.assertEqual(barred, {"10", "25"})


class Help(unittest.TestCase):
    """What a newcomer finds from `scripts/run --help` alone."""

    def test_top_help_leads_everywhere(self):
        status, top, err = run("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(top.startswith(f"usage: {PROG} "))
        for text in (
            "session --help",
            "COMMAND --help",
            "--base-unit U",
            "--mode MODE",
            "--real-time",
            "data/summary.csv",
            "accumulate",
            "examples:",
        ):
            self.assertIn(text, top)
        self.assertEqual(run("help")[1], top)
        for command in ("session", "estimate", "odds", "best"):
            with self.subTest(command=command):
                status, text, _ = run("help", command)
                self.assertEqual(status, 0)
                self.assertTrue(text.startswith(f"usage: {PROG} {command} "), text)
                self.assertEqual(run(command, "--help")[1], text)


def read_terminal(master, until=None, seconds=120):
    """What the program shows on the terminal whose master end is `master`:
    up to the end of its output, or up to the first chunk holding `until`,
    for `seconds` at most."""
    shown, deadline = b"", time.monotonic() + seconds
    while until is None or until.encode() not in shown:
        ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the program closed its end
            break
        if not chunk:
            break
        shown += chunk
    return shown.decode()


class Endings(Scratch):
    def wait_for(self, stream, text, seconds=60):
        """Lines of `stream` up to the first one holding `text`."""
        seen = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            line = stream.readline()
            if not line:
                break
            seen.append(line)
            if text in line:
                return seen
        self.fail(f"{text!r} never came: {seen}")

    def wait_until_read(self, appdata, seconds=60):
        """Until the engine has read (and emptied) the form saved there."""
        form = os.path.join(appdata, "Ludora_Roulette", "form_data.txt")
        deadline = time.monotonic() + seconds
        while not (os.path.exists(form) and os.path.getsize(form) == 0):
            if time.monotonic() > deadline:
                self.fail(f"the engine never read {form}")
            time.sleep(0.02)

    def wait_for_path(self, path, process):
        deadline = time.monotonic() + 300
        while not os.path.exists(path):
            self.assertIsNone(process.poll(), "the program ended before its session began")
            self.assertLess(time.monotonic(), deadline, f"no {path}")
            time.sleep(0.02)

    def interrupt(self, process):
        process.send_signal(signal.SIGINT)
        try:
            _, err = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()  # the slow work holds gigabytes
            process.communicate()
            self.fail("Ctrl+C did not end the program")
        return process.returncode, err

    def test_ctrl_c_in_a_live_session_records_what_was_played(self):
        # On the real clock, in the engine's first pause (a stake on the
        # cloth, no round read); on the virtual clock, a long session some
        # hundreds of spins in.
        cases = [
            (("--real-time", "--goal", "5"), "Live chart:", 0.5),
            (("--base-unit", "0.5", "--balance", "10000", "--goal", "5000"), None, 1.0),
        ]
        for options, marker, wait in cases:
            with self.subTest(options=options):
                out = os.path.join(self.tmp, f"out-{options[0]}")
                process = program(
                    *options,
                    "--seed",
                    "3",
                    "--max-loss",
                    options[options.index("--balance") + 1] if "--balance" in options else "200",
                    "--no-estimate",
                    "--out",
                    out,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                )
                if marker:
                    self.assertIn(
                        "Playing on the real clock", self.wait_for(process.stdout, marker)[0]
                    )
                else:
                    # Not during the start-up, which a loaded machine may draw
                    # out past any fixed wait: once the session has its number.
                    self.wait_for_path(os.path.join(out, "appdata", "0001"), process)
                time.sleep(wait)
                self.assertIsNone(process.poll(), "the session ended before Ctrl+C")
                status, err = self.interrupt(process)
                self.assertEqual(status, 130)
                self.assertRegex(
                    err,
                    rf"^{PROG}: interrupted: the session was stopped after \d+ spins?; recorded as "
                    r"session 1, Interrupted, balance \d+\.\d\d USD, in \S+\n$",
                )
                with open(os.path.join(out, "data", "summary.csv"), newline="") as f:
                    (row,) = csv.DictReader(f)
                with open(os.path.join(out, "data", "balances.csv"), newline="") as f:
                    points = list(csv.DictReader(f))
                # a bet stopped in the middle of its clicks is not held against it
                self.assertEqual((row["result"], row["bets not carried"]), ("Interrupted", "0"))
                self.assertIn(f"balance {row['final balance']} USD", err)
                self.assertEqual(row["final balance"], points[-1]["balance"])
                self.assertEqual(row["final balance"], row["table balance"])
                self.assertEqual(row["spins"], points[-1]["spin"])
                self.assertIn(f"after {row['spins']} spin", err)
                if marker is None:
                    self.assertGreater(int(row["spins"]), 0)
                else:
                    # the first stake is on the cloth, taken by the table
                    self.assertEqual((row["spins"], row["final balance"]), ("0", "198.00"))
                (mail,) = os.listdir(os.path.join(out, "outbox"))
                self.assertEqual(mail, "0001-Quillon-Standin_Casino-Interrupted.eml")

    def test_ctrl_c_in_long_work(self):
        # Units that are not exact in binary make the slowest work there is.
        # Ctrl+C comes once the work shows its progress (stderr on a
        # terminal, as a user's), never during the start-up, which a loaded
        # machine may draw out past any fixed wait.
        for args in (
            ("estimate", "--chips", "0.1,0.2", "--base-unit", "0.1", "--out", self.out),
            ("odds", "--base-unit", "0.1", "--no-estimate"),
        ):
            with self.subTest(args=args[0]):
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                process = program(*args, stdout=subprocess.PIPE, stderr=slave)
                os.close(slave)
                shown = read_terminal(master, until=": starting")
                self.assertIn(": starting", shown)
                time.sleep(1.5)
                if process.poll() is not None and args[0] == "odds":
                    # An odds module that gives up early (a state budget)
                    # leaves nothing to interrupt here.
                    process.communicate()
                    self.skipTest("the exact odds ended before Ctrl+C")
                self.assertIsNone(process.poll(), "finished before it could be interrupted")
                process.send_signal(signal.SIGINT)
                shown += read_terminal(master)
                try:
                    process.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()  # the slow work holds gigabytes
                    process.communicate()
                    self.fail("Ctrl+C did not end the program")
                self.assertEqual(process.returncode, 130, shown)
                self.assertNotIn("Traceback", shown)
                # the progress line cleared, then the one line
                self.assertTrue(shown.endswith(f"\x1b[K{PROG}: interrupted\r\n"), shown[-80:])

    def test_ctrl_c_in_the_maps_best_chances(self):
        # The live run stops at the second stake; the best chance of any
        # system takes seconds a cell, at small stakes and little memory.
        # Ctrl+C comes once the progress line says that work has begun.
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        process = program(
            *("map", "--balance", "10000", "--goal", "4000", "--max-loss", "4000"),
            *("--steps", "4", "--table-max", "2", "--out", os.path.join(self.tmp, "m.svg")),
            stdout=subprocess.PIPE,
            stderr=slave,
            env={"PYTHONFAULTHANDLER": "1"},  # a hang shows every thread's stack
        )
        os.close(slave)
        shown = b""
        while b"the best chance of any system" not in shown:
            ready, _, _ = select.select([master], [], [], 60)
            self.assertTrue(ready, f"no progress line: {shown!r}")
            shown += os.read(master, 4096)
        process.send_signal(signal.SIGINT)
        try:
            # A fraction of a second alone; the limit only tells a hang from
            # the sanitizer build on a machine loaded many times over.
            process.wait(timeout=180)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGABRT)  # the fault handler's stacks
            stacks = b""
            while select.select([master], [], [], 5)[0]:
                try:
                    stacks += os.read(master, 65536)
                except OSError:
                    break
            process.kill()
            process.wait()
            self.fail("Ctrl+C did not end the program:\n" + stacks.decode(errors="replace")[-6000:])
        process.stdout.close()
        with contextlib.suppress(OSError):  # the program closed its end
            shown += os.read(master, 4096)
        self.assertEqual(process.returncode, 130)
        self.assertIn(f"{PROG}: interrupted", shown.decode())

    def test_a_closed_pipe_ends_quietly(self):
        # The report comes at once, the estimate a second later: by then
        # nobody reads (scripts/run | head -1).
        process = program(
            "--seed", "1", "--out", self.out, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        first = process.stdout.readline()
        self.assertTrue(first.startswith("Session 1 at"), first)
        process.stdout.close()
        err = process.stderr.read()
        process.stderr.close()
        process.wait(timeout=120)
        self.assertEqual(err, "")
        self.assertEqual(process.returncode, 128 + signal.SIGPIPE)


class Terminal(Scratch):
    def stderr_on_a_terminal(self, *args, term="xterm", columns=80):
        """(stdout, what the terminal showed) of the program with stderr on a
        pseudo-terminal of `term` and `columns`."""
        master, slave = pty.openpty()
        env = {"TERM": term, "COLUMNS": str(columns)}
        process = program(*args, stdout=subprocess.PIPE, stderr=slave, env=env)
        os.close(slave)
        shown = b""
        while True:
            ready, _, _ = select.select([master], [], [], 120)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program closed its end
                break
            if not chunk:
                break
            shown += chunk
        out = process.stdout.read()
        process.stdout.close()
        process.wait(timeout=60)
        os.close(master)
        self.assertEqual(process.returncode, 0, shown)
        return out, shown.decode()

    def test_estimate_progress_on_a_terminal_only(self):
        args = ("estimate", "--chips", "0.5,1", "--seed", "3", "--out", self.out)
        out, shown = self.stderr_on_a_terminal(*args)
        self.assertIn("Best base unit: estimating 0.5 (1 of 2): starting", shown)
        self.assertIn("Best base unit: estimating 1 (2 of 2)", shown)
        self.assertRegex(shown, r"of 10,000 runs \(\d+%\)")
        # rewritten in place, and cleared at the end
        self.assertIn("\r", shown)
        self.assertTrue(shown.endswith("\r\x1b[K"), shown[-40:])
        # the same results as without a terminal, where nothing is shown
        status, plain, err = run(*args)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, plain)

    def test_the_line_fits_the_terminal(self):
        svg = os.path.join(self.tmp, "m.svg")
        cases = [
            # (arguments, TERM, columns, a screen that must be shown)
            (("map", "--steps", "4", "--out", svg), "xterm", 80, r"^exact odds of your setting"),
            (("map", "--steps", "4", "--out", svg), "dumb", 80, r"^exact odds of 16 settings"),
            (
                ("estimate", "--chips", "0.5,1", "--seed", "3", "--out", self.out),
                "xterm",
                30,
                r"^Best base unit: estimat\w*\.\.\.",
            ),
        ]
        for args, term, columns, first in cases:
            with self.subTest(args=args[0], term=term, columns=columns):
                _, shown = self.stderr_on_a_terminal(*args, term=term, columns=columns)
                self.assertEqual("\x1b" in shown, term != "dumb", repr(shown[-80:]))
                screens = [s.replace("\x1b[K", "") for s in shown.split("\r")]
                self.assertTrue(any(re.match(first, s) for s in screens), screens[:4])
                for screen in screens:
                    self.assertLess(len(screen), columns, screen)
                # the last screen is blank: the line was cleared
                self.assertEqual(screens[-1].strip(), "")


if __name__ == "__main__":
    unittest.main()
