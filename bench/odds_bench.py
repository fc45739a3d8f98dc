"""Times the exact odds of a simulated run against one 10000-run estimate of
the same settings, in one process.

  exact     quillon_odds.exact_odds(*settings, "single"), on one computing
            thread and on every core (best of --repeat), with the states it
            evaluated and the peak memory it added while it ran
  live      quillon_odds.live_odds(*settings, "single") in the Normal mode,
            on the same level sweep, on one thread and on every core, and
            in the Conservative mode (once on one thread: it can take long)
  estimate  one Quillon.Quillon_Percentage(*settings, None, True) on the
            stand-in host's fair single-zero wheel, seeded

Targets, each as the all-cores time over the estimate's time:
  (1, 2000, 500, 2000) and (0.5, 1000, 200, 1000)  at most 0.1
  (0.1, 100, 10, 50)                               at most 1.0
  (0.2, 200, 50, 200), the default session          at most 1.0
  (0.1, 200, 50, 200), the default session          at most 3.0
and under 1 GB of peak memory for each; live_odds within 1.5 times the
exact odds' time on every row, and in the Conservative mode within 4 times
the Normal mode's where it is swept (whole cents; elsewhere the search with
renewal points answers or refuses). The other rows are for the record.

Then run_length, every spin count to its 1e-9 tail, for the simulator and
the live run (Normal) at (1, 2000, 500, 2000) and (0.5, 1000, 200, 1000),
target at most 0.5 of one estimate on every core; and a 20 x 20
live_odds_grid at the default money settings (goals to 100, loss limits to
400), target under 0.3 s on every core in the Normal mode and under 2 s in
the Conservative mode.

Last, the program's `odds` command as a user starts it (`scripts/run odds
... --no-estimate`, wall time with its start-up, best of --repeat): every
figure of both games at (1, 2000, 500, 2000) under 3 s and at the default
session under 1 s; and the same with the estimate, for the record.

Usage (after scripts/build):
  scripts/python312 bench/odds_bench.py [--repeat N] [--only SETTINGS...]
"""

import argparse
import os
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUILLON_BUILD", os.path.join(ROOT, "build"))
for folder in (os.path.join(BUILD, "modules"), os.path.join(ROOT, "host"), ROOT):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import Percentages  # noqa: E402  (the stand-in host's spin source)
import Quillon  # noqa: E402
import quillon_odds  # noqa: E402

SEED = 20240601
# settings, the most the exact odds may take as a share of the estimate
CASES = [
    ((1, 2000, 500, 2000), 0.1),
    ((0.5, 1000, 200, 1000), 0.1),
    ((0.1, 100, 10, 50), 1.0),
    ((1, 100, 10, 50), None),
    ((1, 1000, 100, 500), None),
    ((0.2, 200, 50, 200), 1.0),
    ((0.1, 200, 50, 200), 3.0),
]
MEMORY_LIMIT_MB = 1024
LIVE_RATIO = 1.5  # live_odds in the Normal mode against exact_odds
CONSERVATIVE_RATIO = 4.0  # live_odds in the Conservative mode against the Normal mode
LENGTH_CASES = [(1, 2000, 500, 2000), (0.5, 1000, 200, 1000)]
LENGTH_RATIO = 0.5
GRID_SECONDS = {"Normal": 0.3, "Conservative": 2.0}
# money options of the program's `odds`, the most its wall time may take
COMMAND_CASES = [(("1", "2000", "500", "2000"), 3.0), (("1", "200", "50", "200"), 1.0)]
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


class PeakMemory:
    """Samples the resident size every 2 ms while the block runs (the exact
    odds release the GIL) and keeps the peak above the size at the start."""

    def __enter__(self):
        self.start = rss_mb()
        self.peak = self.start
        self.running = True
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()
        return self

    def _sample(self):
        while self.running:
            self.peak = max(self.peak, rss_mb())
            time.sleep(0.002)

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        self.peak = max(self.peak, rss_mb())
        self.added = self.peak - self.start


def time_exact(settings, threads, repeat):
    best, peak, odds = float("inf"), 0.0, None
    for _ in range(repeat):
        with PeakMemory() as memory:
            start = time.perf_counter()
            odds = quillon_odds.exact_odds(*settings, "single", threads=threads)
            elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        peak = max(peak, memory.added)
    return odds, best, peak


def time_live(settings, threads, repeat, mode="Normal"):
    best, odds = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        try:
            odds = quillon_odds.live_odds(*settings, "single", threads=threads, mode=mode)
        except quillon_odds.OddsError as error:
            odds = error
        best = min(best, time.perf_counter() - start)
    return odds, best


def time_estimate(settings):
    Percentages.use_wheel("single")
    Percentages.seed(SEED)
    start = time.perf_counter()
    percentage = Quillon.Quillon_Percentage(*settings, None, True)
    return percentage, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--repeat",
        type=int,
        default=3,
        help="exact timings per row and thread count, best kept (default: 3)",
    )
    parser.add_argument(
        "--only", nargs="*", type=int, metavar="ROW", help="only these rows (0-based)"
    )
    args = parser.parse_args()

    cores = os.cpu_count()
    rows = [case for i, case in enumerate(CASES) if args.only is None or i in args.only]
    print(f"exact odds against one estimate, single-zero wheel, {cores} cores")
    print(
        f"{'settings':<24}{'states':>12}{'1 thread':>10}{'all':>9}{'estimate':>10}"
        f"{'ratio 1':>9}{'ratio all':>10}{'peak MB':>9}  target"
    )
    for settings, target in rows:
        odds_one, one, peak_one = time_exact(settings, 1, args.repeat)
        odds, every, peak = time_exact(settings, None, args.repeat)
        assert odds == odds_one, "the figures depend on the threads"
        percentage, estimate = time_estimate(settings)
        ratio = every / estimate
        peak = max(peak, peak_one)
        verdict = ""
        if target is not None:
            met = ratio <= target and peak < MEMORY_LIMIT_MB
            verdict = f"<= {target}: {'meets' if met else 'MISSES'}"
        print(
            f"{str(settings):<24}{odds.states:>12}{one:>9.4f}s{every:>8.4f}s{estimate:>9.3f}s"
            f"{one / estimate:>9.4f}{ratio:>10.4f}{peak:>9.1f}  {verdict}"
        )
        print(f"{'':<24}exact goal {odds.goal:.6%}, estimate {percentage}%")
        live, live_one = time_live(settings, 1, args.repeat)
        live, live_every = time_live(settings, None, args.repeat)
        assert live.states == odds.states, "the live sweep counts other states"
        worst = max(live_one / one, live_every / every)
        print(
            f"{'':<24}live_odds {live_one:.4f}s on 1 thread, {live_every:.4f}s on all:"
            f" {live_one / one:.2f} and {live_every / every:.2f} of the exact odds' time"
            f" (<= {LIVE_RATIO}: {'meets' if worst <= LIVE_RATIO else 'MISSES'})"
        )
        careful, careful_every = time_live(settings, None, args.repeat, "Conservative")
        if isinstance(careful, quillon_odds.OddsError):
            print(f"{'':<24}Conservative: refused in {careful_every:.3f}s ({careful})")
            continue
        _, careful_one = time_live(settings, 1, 1, "Conservative")
        worst = max(careful_one / live_one, careful_every / live_every)
        print(
            f"{'':<24}Conservative {careful_one:.4f}s on 1 thread, {careful_every:.4f}s on all,"
            f" {careful.states} states: {careful_one / live_one:.2f} and"
            f" {careful_every / live_every:.2f} of the Normal mode's time"
            f" (<= {CONSERVATIVE_RATIO}: {'meets' if worst <= CONSERVATIVE_RATIO else 'MISSES'})"
        )
    if args.only is None:
        lengths(args.repeat)
        grid(args.repeat)
        command(args.repeat)


def time_call(call, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        with PeakMemory() as memory:
            start = time.perf_counter()
            result = call()
            elapsed = time.perf_counter() - start
        best = min(best, elapsed)
    return result, best, memory.added


def lengths(repeat):
    print()
    print("run_length to the 1e-9 tail against one estimate")
    print(
        f"{'settings':<24}{'game':<11}{'spins':>7}{'1 thread':>10}{'all':>9}{'estimate':>10}"
        f"{'ratio 1':>9}{'ratio all':>10}{'peak MB':>9}  target"
    )
    for settings in LENGTH_CASES:
        _, estimate = time_estimate(settings)
        for game in ("simulator", "live"):
            one_r, one, _ = time_call(
                lambda: quillon_odds.run_length(*settings, "single", game=game, threads=1), 1
            )
            r, every, peak = time_call(
                lambda: quillon_odds.run_length(*settings, "single", game=game), repeat
            )
            assert r == one_r, "the figures depend on the threads"
            met = r.complete and every / estimate <= LENGTH_RATIO and peak < MEMORY_LIMIT_MB
            print(
                f"{str(settings):<24}{game:<11}{len(r.ended) - 1:>7}{one:>9.3f}s{every:>8.3f}s"
                f"{estimate:>9.3f}s{one / estimate:>9.3f}{every / estimate:>10.3f}{peak:>9.1f}"
                f"  <= {LENGTH_RATIO}: {'meets' if met else 'MISSES'}"
            )


def grid(repeat):
    goals = [5 * (i + 1) for i in range(20)]
    losses = [20 * (i + 1) for i in range(20)]
    print()
    for mode in ("Normal", "Conservative"):
        for threads in (1, None):
            cells, seconds, peak = time_call(
                lambda: quillon_odds.live_odds_grid(
                    1, 200, goals, losses, "single", threads=threads, mode=mode
                ),
                repeat,
            )
            assert all(isinstance(c, quillon_odds.LiveOdds) for row in cells for c in row)
            verdict = ""
            if threads is None:
                met = seconds < GRID_SECONDS[mode] and peak < 200
                verdict = f"  (< {GRID_SECONDS[mode]}s, < 200 MB: {'meets' if met else 'MISSES'})"
            print(
                f"live_odds_grid 20 x 20, {mode}, {threads or 'all'} thread(s):"
                f" {seconds:.3f}s, peak {peak:.1f} MB{verdict}"
            )


def command(repeat):
    """The program's `odds`, as a user runs it from a shell."""
    print()
    print("scripts/run odds, wall time with its start-up (best of the runs)")
    run = os.path.join(ROOT, "scripts", "run")
    subprocess.run([run, "--help"], check=True, capture_output=True)  # built, stamped
    for money, target in COMMAND_CASES:
        options = [
            x
            for pair in zip(("--base-unit", "--balance", "--goal", "--max-loss"), money)
            for x in pair
        ]
        for extra in (["--no-estimate"], ["--seed", "1"]):
            best = float("inf")
            for _ in range(repeat if extra[0] == "--no-estimate" else 1):
                start = time.perf_counter()
                subprocess.run([run, "odds", *options, *extra], check=True, capture_output=True)
                best = min(best, time.perf_counter() - start)
            verdict = ""
            if extra[0] == "--no-estimate":
                verdict = f"  (< {target}s: {'meets' if best < target else 'MISSES'})"
            print(f"odds {' '.join(money)} {' '.join(extra)}: {best:.2f}s{verdict}")


if __name__ == "__main__":
    main()
