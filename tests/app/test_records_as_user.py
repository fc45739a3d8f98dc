"""A session's records as a user meets them, the program run in processes
of its own: sessions side by side in one folder, record places that refuse,
a drawn seed and its replay."""

import contextlib
import csv
import datetime
import email
import email.policy
import io
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

from tests.app.test_as_user import PROG, REPO, Scratch, program

QUIET = ("--no-estimate", "--no-graph")
# Far beyond what the work takes: reaching it is a hang, not a slow machine.
HANG_SECONDS = 300


def run(*args, limits=None):
    """(status, stdout, stderr) of the program, with resource limits."""

    def limited():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        for kind, value in (limits or {}).items():
            resource.setrlimit(kind, (value, value))

    process = program(*args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited)
    out, err = process.communicate(timeout=HANG_SECONDS)
    return process.returncode, out, err


def rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def mail_fields(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    body = message.get_content().splitlines()
    return message, {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in body)}


def finish(test, processes):
    """(status, stdout, stderr) of each process; one still running after
    HANG_SECONDS fails the test."""
    deadline = time.monotonic() + HANG_SECONDS
    results = []
    for process in processes:
        try:
            out, err = process.communicate(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            for other in processes:
                other.kill()
                other.communicate()
            test.fail(f"hung: {process.args} still running after {HANG_SECONDS} s")
        results.append((process.returncode, out, err))
    return results


def user_command(*args):
    """The program as a user starts it: scripts/run where the tests run on
    the modules it builds, else the same program on the modules under test
    (a sanitizer build)."""
    modules = os.environ.get("QUILLON_MODULE_DIR", os.path.join(REPO, "build", "modules"))
    if os.path.realpath(modules) == os.path.realpath(os.path.join(REPO, "build", "modules")):
        return [os.path.join(REPO, "scripts", "run"), *args]
    return None


def start(*args, **options):
    command = user_command(*args)
    pipes = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if command is None:
        return program(*args, **pipes, **options)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", CMAKE_BUILD_PARALLEL_LEVEL="2")
    return subprocess.Popen(
        command, cwd=options.pop("cwd", REPO), env=env, text=True, **pipes, **options
    )


# What a sanitizer run adds to the environment: meant for the interpreter,
# not for the shell, cmake or the compiler.
SANITIZER_VARIABLES = (
    "LD_PRELOAD",
    "ASAN_OPTIONS",
    "UBSAN_OPTIONS",
    "LSAN_OPTIONS",
    "PYTHONMALLOC",
)


def tools_environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in SANITIZER_VARIABLES}
    env.update(extra)
    return env


class SideBySide(Scratch):
    def test_eight_sessions_and_three_builds_at_once(self):
        build = os.path.join(self.tmp, "build")
        env = tools_environment(CMAKE_BUILD_PARALLEL_LEVEL="2")
        builds = [
            subprocess.Popen(
                [os.path.join(REPO, "scripts", "build"), build, "Add_strategy_Quillon"],
                env=env,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
            )
            for _ in range(3)
        ]
        goals = {seed: str(10 * seed) for seed in range(1, 9)}
        sessions = {
            seed: start("--seed", str(seed), "--goal", goal, "--out", self.out, *QUIET)
            for seed, goal in goals.items()
        }
        for status, out, err in finish(self, builds):
            self.assertEqual(status, 0, err)
        reports = dict(zip(sessions, finish(self, list(sessions.values()))))

        summary = {
            row["session"]: row for row in rows(os.path.join(self.out, "data", "summary.csv"))
        }
        points = rows(os.path.join(self.out, "data", "balances.csv"))
        mails = sorted(os.listdir(os.path.join(self.out, "outbox")))
        self.assertEqual(sorted(summary, key=int), [str(n) for n in range(1, 9)])
        self.assertEqual([name[:4] for name in mails], [f"{n:04d}" for n in range(1, 9)])
        for seed, (status, out, err) in reports.items():
            with self.subTest(seed=seed):
                self.assertEqual(status, 0, err)
                # scripts/run may build first and say so (a build that waited
                # for another one too), but nothing failed
                self.assertNotRegex(err, r"(?i)error|traceback|failed")
                number = re.match(r"Session (\d+) at ", out).group(1)
                row = summary[number]
                self.assertEqual((row["seed"], row["goal"]), (str(seed), f"{goals[seed]}.00"))
                self.assertEqual(row["final balance"], row["table balance"])
                self.assertEqual(row["bets not carried"], "0")
                self.assertIn(row["result"], ("Won", "Lost"))
                self.assertIn(f"Final balance:  {row['final balance']} USD", out)
                mine = [p for p in points if p["session"] == number]
                self.assertEqual(mine[0]["balance"], "200.00")
                self.assertEqual(mine[-1]["balance"], row["final balance"])
                self.assertEqual(mine[-1]["spin"], row["spins"])
                (mail,) = [m for m in mails if m.startswith(f"{int(number):04d}-")]
                self.assertIn(f"E-mail:         {os.path.join(self.out, 'outbox', mail)}", out)
                message, fields = mail_fields(os.path.join(self.out, "outbox", mail))
                self.assertEqual(
                    (fields["session"], fields["balance"], fields["result"], fields["goal"]),
                    (number, row["final balance"], row["result"], row["goal"]),
                )


@contextlib.contextmanager
def unwritable(test, path):
    """`path` refuses writes inside the block, for root too (the immutable
    attribute)."""
    if os.geteuid() == 0:
        if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
            test.skipTest("chattr +i is not available here")
        try:
            yield
        finally:
            subprocess.run(["chattr", "-i", path], check=True)
    else:
        mode = os.stat(path).st_mode
        os.chmod(path, 0o555 if os.path.isdir(path) else 0o444)
        try:
            yield
        finally:
            os.chmod(path, mode)


class RecordPlaces(Scratch):
    SESSION = ("--seed", "4", *QUIET)

    def first_session(self):
        status, out, err = run(*self.SESSION, "--out", self.out)
        self.assertEqual((status, err), (0, ""))

    def snapshot(self):
        found = {}
        for folder, _, names in os.walk(self.out):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.relpath(os.path.join(folder, name), self.out)] = f.read()
        return found

    def test_places_that_refuse_before_play(self):
        # (what refuses, the message)
        cases = [
            ("data", "cannot write into {out}/data: "),
            ("data/summary.csv", "cannot write {out}/data/summary.csv: "),
            ("data/balances.csv", "cannot write {out}/data/balances.csv: "),
            ("outbox", "cannot write into {out}/outbox: "),
            ("appdata", "cannot write into {out}/appdata: "),
        ]
        self.first_session()
        for place, message in cases:
            with self.subTest(place), unwritable(self, os.path.join(self.out, place)):
                before = self.snapshot()
                status, out, err = run(*self.SESSION, "--out", self.out)
                self.assertEqual((status, out), (2, ""))
                self.assertRegex(
                    err, f"^{PROG}: error: {re.escape(message.format(out=self.out))}.+\n$"
                )
                # nothing played: no number claimed, no form saved
                self.assertEqual(self.snapshot(), before)
                self.assertEqual(os.listdir(os.path.join(self.out, "appdata")), ["0001"])

    def check_kept(self, before, after, status, out, err, reason):
        """The session's records were refused with `reason`: the earlier
        ones are as they were, the session's are in a file beside them."""
        self.assertEqual(status, 1, err)
        kept = os.path.join(self.out, "data", "session-0002-records.txt")
        self.assertEqual(
            err,
            f"{PROG}: error: the records of session 2 could not be written "
            f"({self.out}/data/summary.csv: {reason}); they are kept in {kept}\n",
        )
        self.assertIn("Records:        not written: the records of session 2", out)
        text = after.pop("data/session-0002-records.txt").decode()
        self.assertEqual(
            after.keys(), before.keys() | {"appdata/0002/Ludora_Roulette/form_data.txt"}
        )
        for name, content in before.items():
            self.assertEqual(after[name], content, name)
        final = re.search(r"Final balance:  (\S+) USD", out).group(1)
        for part in (
            "# data/balances.csv\nsession,spin,balance\n2,0,200.00\n",
            "# data/summary.csv\nsession,date,",
            f",{final},",
            "# outbox/0002-Quillon-Standin_Casino-",
        ):
            self.assertIn(part, text)

    def test_a_file_size_limit_after_the_session(self):
        # The summary file fills the room a process may take: the balance
        # rows go in first, then have to come out again.
        self.first_session()
        limit = 64 * 1024
        pad_csv(os.path.join(self.out, "data", "summary.csv"), limit)
        before = self.snapshot()
        limits = {resource.RLIMIT_FSIZE: limit}
        status, out, err = run("--seed", "5", *QUIET, "--out", self.out, limits=limits)
        self.check_kept(before, self.snapshot(), status, out, err, "File too large")

    def test_a_full_disk_after_the_session(self):
        # A tmpfs of 16 pages of its own, in a mount namespace (root, or a
        # user where the kernel allows user namespaces). Both record files
        # end on a page, one page is left: the form takes it and gives it
        # back, the balance rows take it, the summary row finds none.
        disk, copy = os.path.join(self.tmp, "disk"), os.path.join(self.tmp, "copy")
        os.makedirs(disk)
        os.makedirs(copy)
        script = f"""
            set -e
            mount -t tmpfs -o size={16 * PAGE} quillon-test "$1" || exit 77
            env $4 "$3" -m quillon_app --seed 4 {' '.join(QUIET)} --out "$1/out" > /dev/null
            env $4 "$3" -c 'import sys; from tests.app.test_records_as_user import fill_disk
fill_disk(sys.argv[1])' "$1"
            cp -a "$1/out" "$2/before"
            status=0
            env $4 "$3" -m quillon_app --seed 5 {' '.join(QUIET)} --out "$1/out" \
                > "$2/stdout" 2> "$2/stderr" || status=$?
            cp -a "$1/out" "$2/after"
            exit $status
        """
        env = tools_environment(PYTHONDONTWRITEBYTECODE="1")
        modules = os.path.join(REPO, "build", "modules")
        env.setdefault("PYTHONPATH", os.pathsep.join([modules, os.path.join(REPO, "host"), REPO]))
        # the interpreter alone runs under the sanitizers, if any
        sanitized = " ".join(f"{k}={os.environ[k]}" for k in SANITIZER_VARIABLES if k in os.environ)
        if shutil.which("unshare") is None:
            self.skipTest("no unshare here")
        # a user of a kernel that allows it is root in a namespace of its own
        user = [] if os.geteuid() == 0 else ["--map-root-user"]
        command = ["unshare", *user, "--mount", "sh", "-c", script, "sh", disk, copy]
        command.append(sys.executable)
        command.append(sanitized)
        done = subprocess.run(
            command, cwd=REPO, env=env, capture_output=True, text=True, timeout=HANG_SECONDS
        )
        if done.returncode == 77 or "unshare failed" in done.stderr:
            self.skipTest(f"no tmpfs of our own here: {done.stderr.strip()}")
        self.out = os.path.join(copy, "before")
        before = self.snapshot()
        self.out = os.path.join(copy, "after")
        after = self.snapshot()
        with open(os.path.join(copy, "stdout")) as f, open(os.path.join(copy, "stderr")) as g:
            out, err = f.read(), g.read()
        self.out = os.path.join(disk, "out")  # the paths the program named
        self.check_kept(before, after, done.returncode, out, err, "No space left on device")


PAGE = resource.getpagesize()  # what a tmpfs counts its room in


def pad_csv(path, size):
    """Pads a record file with rows of a session 0 to `size` bytes exactly."""
    with open(path, newline="", encoding="utf-8") as f:
        header, first, *_ = list(csv.reader(f))
    filler = ["0"] + first[1:]
    with open(path, "a", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        while size - f.tell() > 1000:
            writer.writerow(filler)
    # the last one's third field takes up the bytes left
    last = io.StringIO()
    csv.writer(last).writerow(filler)
    filler[2] += ("0" if "." in filler[2] else "x") * (
        size - os.path.getsize(path) - len(last.getvalue().encode())
    )
    with open(path, "a", newline="", encoding="utf-8") as f:
        csv.writer(f).writerow(filler)
    assert os.path.getsize(path) == size, (path, os.path.getsize(path), size)


def fill_disk(disk):
    """Both record files padded to a page, the disk filled but for one page."""
    for name in ("balances.csv", "summary.csv"):
        path = os.path.join(disk, "out", "data", name)
        pad_csv(path, (os.path.getsize(path) // PAGE + 1) * PAGE)
    n = 0
    while True:
        path = os.path.join(disk, f"fill-{n}")
        try:
            with open(path, "wb") as f:
                f.write(b"x" * PAGE)
        except OSError:
            os.remove(path)
            break
        n += 1
    os.remove(os.path.join(disk, "fill-0"))


class Seeds(Scratch):
    def test_a_drawn_seed_replays_the_session_and_every_setting_is_recorded(self):
        args = (
            *("--base-unit", "0.5", "--goal", "0.001", "--max-loss", "100.005", "--chips", "0.5,1"),
            *("--before", "columns:2,3", "--change", "2", "--after", "dozens:1,2"),
            *("--table-max", "500", "--method", "planned", *QUIET, "--out", self.out),
        )
        status, out, err = run(*args)
        self.assertEqual((status, err), (0, ""))
        seed, replay = re.search(r"^Seed: +(\d+) \(drawn; replay: (.+)\)$", out, re.M).groups()
        command = shlex.split(replay)
        self.assertEqual(command, [PROG, *args, "--seed", seed])
        status, again, err = run(*command[1:])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(again, rf"(?m)^Seed: +{seed}$")

        first, second = rows(os.path.join(self.out, "data", "summary.csv"))
        points = rows(os.path.join(self.out, "data", "balances.csv"))
        self.assertEqual(
            [(p["spin"], p["balance"]) for p in points if p["session"] == "1"],
            [(p["spin"], p["balance"]) for p in points if p["session"] == "2"],
        )
        for row in (first, second):
            recorded = {
                "base unit": "0.50",
                "goal": "0.001",
                "max loss": "100.005",
                "seed": seed,
                "table": "Table 1",
                "currency": "USD",
                "targets": "columns:2,3",
                "change after": "2",
                "after targets": "dozens:1,2",
                "table max": "500.00",
                "method": "planned",
            }
            self.assertEqual({k: row[k] for k in recorded}, recorded)
            start = datetime.datetime.fromisoformat(row["start"])
            self.assertIsNotNone(start.tzinfo)
        self.assertEqual(
            {k: first[k] for k in ("final balance", "result", "spins", "table balance")},
            {k: second[k] for k in ("final balance", "result", "spins", "table balance")},
        )


if __name__ == "__main__":
    unittest.main()
