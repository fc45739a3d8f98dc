"""Which player settings the exact odds answer, and how fast against one
estimate: 432 settings, each timed in a child process of its own under a
memory limit.

The grid (9 units x 6 balances x 4 goals x 2 loss limits):
  base unit  0.05 0.1 0.2 0.25 0.3 0.5 1 2 10
  balance    50 100 200 500 1000 5000
  goal       10% 25% 50% 100% of the balance
  max loss   50% 100% of the balance
An amount is an int where it is whole, a float otherwise, as a player types it.

For each setting:
  estimate  one Quillon.Quillon_Percentage(*settings, None, True) on the
            stand-in host's fair single-zero wheel, seeded; where 10000 runs
            would take longer than --estimate-budget, Quillon_Simulator runs
            for that long and the time is scaled to 10000 runs
  exact     quillon_odds.exact_odds(*settings, "single") on every core:
            answered (with its states) or refused (OddsError), and how long
            either took; where every core answers within --one-thread-below,
            one computing thread too
  ratio     the all-cores time over the estimate's time
A child that passes --timeout is ended and its setting reads "timeout".

The summary counts the answered and refused settings, the slowest refusal,
the answered ones slower than one estimate, and a table by unit and balance.

Usage (after scripts/build):
  scripts/python312 bench/odds_reach_bench.py [--units U...] [--balances B...]
      [--goals PCT...] [--losses PCT...] [--jobs N] [--timeout S]
      [--estimates FILE] [--json FILE]
--estimates keeps the estimates' times in FILE and reuses them: they do not
depend on the exact odds. --jobs above 1 runs settings side by side, which is
quicker but makes the all-cores times share the cores.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUILLON_BUILD", os.path.join(ROOT, "build"))

UNITS = [0.05, 0.1, 0.2, 0.25, 0.3, 0.5, 1, 2, 10]
BALANCES = [50, 100, 200, 500, 1000, 5000]
GOALS = [10, 25, 50, 100]  # percent of the balance
LOSSES = [50, 100]  # percent of the balance
SEED = 20240601
MEMORY_LIMIT = 3 * 2**30  # address space of a child: the threads' stacks count too


def amount(x):
    """An int where the value is whole, as a player would type it."""
    return int(x) if float(x).is_integer() else float(x)


def grid(units, balances, goals, losses):
    for u in units:
        for b in balances:
            for g in goals:
                for m in losses:
                    yield (amount(u), amount(b), amount(b * g / 100), amount(b * m / 100))


# The child: one setting, answers as JSON lines on stdout.


def child(settings, estimate_budget, one_thread_below, known_estimate):
    for folder in (os.path.join(BUILD, "modules"), os.path.join(ROOT, "host"), ROOT):
        if folder not in sys.path:
            sys.path.insert(0, folder)
    import Percentages
    import Quillon
    import quillon_odds

    def emit(**fields):
        print(json.dumps(fields), flush=True)

    if known_estimate is None:
        Percentages.use_wheel("single")
        Percentages.seed(SEED)
        # A first few runs say how long 10000 would take.
        probe = 100
        start = time.perf_counter()
        for _ in range(probe):
            Quillon.Quillon_Simulator(*settings)
        projected = (time.perf_counter() - start) * 10000 / probe
        if projected <= estimate_budget:
            Percentages.seed(SEED)
            start = time.perf_counter()
            Quillon.Quillon_Percentage(*settings, None, True)
            emit(estimate=time.perf_counter() - start, scaled=False)
        else:
            runs, start = 0, time.perf_counter()
            while time.perf_counter() - start < estimate_budget:
                Quillon.Quillon_Simulator(*settings)
                runs += 1
            emit(estimate=(time.perf_counter() - start) * 10000 / runs, scaled=True)

    def exact(threads):
        start = time.perf_counter()
        try:
            odds = quillon_odds.exact_odds(*settings, "single", threads=threads)
        except quillon_odds.OddsError as e:
            return None, str(e), time.perf_counter() - start
        except MemoryError:
            return None, "MemoryError", time.perf_counter() - start
        return odds, None, time.perf_counter() - start

    odds, refusal, every = exact(None)
    if odds is None:
        emit(refused=refusal, all=every)
        return
    emit(states=odds.states, goal=odds.goal, all=every)
    if every <= one_thread_below:
        emit(one=exact(1)[2])


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


class Job:
    def __init__(self, settings, args, known):
        self.settings = settings
        self.result = {"settings": list(settings)}
        if known is not None:
            self.result.update(estimate=known["estimate"], scaled=known["scaled"])
        command = [
            sys.executable,
            os.path.abspath(__file__),
            "--child",
            json.dumps(settings),
            "--estimate-budget",
            str(args.estimate_budget),
            "--one-thread-below",
            str(args.one_thread_below),
        ]
        if known is not None:
            command.append("--estimate-known")
        self.started = time.monotonic()
        self.deadline = self.started + args.timeout
        self.proc = subprocess.Popen(
            command, stdout=subprocess.PIPE, text=True, preexec_fn=limit_memory
        )

    def poll(self):
        """True once the child is done (or ended at its deadline)."""
        if self.proc.poll() is None:
            if time.monotonic() < self.deadline:
                return False
            self.proc.kill()
            self.proc.wait()
            self.result.setdefault("timeout", True)
        for line in self.proc.stdout.read().splitlines():
            try:
                self.result.update(json.loads(line))
            except json.JSONDecodeError:
                pass
        if "all" not in self.result and "timeout" not in self.result:
            self.result["failed"] = f"child ended with status {self.proc.returncode}"
        return True


def verdict(r):
    if "states" in r:
        return "answered"
    if "refused" in r:
        return "refused"
    if "timeout" in r:
        return "timeout"
    return "failed"


def ratio(r):
    if "all" in r and "estimate" in r:
        return r["all"] / r["estimate"]
    return None


def show_row(r):
    s = str(tuple(r["settings"]))
    est = r.get("estimate")
    est_text = f"{est:9.3f}s{'*' if r.get('scaled') else ' '}" if est is not None else " " * 11
    every = f"{r['all']:8.3f}s" if "all" in r else " " * 9
    one = f"{r['one']:8.3f}s" if "one" in r else " " * 9
    rt = ratio(r)
    rt_text = f"{rt:9.3f}" if rt is not None else " " * 9
    states = f"{r['states']:>13}" if "states" in r else " " * 13
    print(f"{s:<30}{verdict(r):>9}{states}{one}{every}{est_text}{rt_text}", flush=True)


def summary(results):
    print()
    by = {}
    for r in results:
        by.setdefault(verdict(r), []).append(r)
    print("settings:", len(results), " ".join(f"{k} {len(v)}" for k, v in sorted(by.items())))
    refusals = by.get("refused", [])
    if refusals:
        slowest = max(refusals, key=lambda r: r["all"])
        print(
            f"slowest refusal: {slowest['all']:.3f}s at {tuple(slowest['settings'])};"
            f" refusals over 0.5 s: {sum(r['all'] > 0.5 for r in refusals)}"
        )
    answered = by.get("answered", [])
    slow = [r for r in answered if ratio(r) is not None and ratio(r) > 1.0]
    print(f"answered slower than one estimate (all cores): {len(slow)}")
    for r in slow:
        print(f"  {tuple(r['settings'])}: ratio {ratio(r):.3f}")
    if answered:
        worst = max(answered, key=lambda r: ratio(r) or 0.0)
        print(f"largest ratio answered: {ratio(worst):.3f} at {tuple(worst['settings'])}")
    # answered/total and the largest ratio, by unit (rows) and balance (columns)
    units = sorted({r["settings"][0] for r in results})
    balances = sorted({r["settings"][1] for r in results})
    print()
    print("answered/settings (largest ratio answered), by unit and balance")
    print(f"{'unit':>6}" + "".join(f"{b:>15}" for b in balances))
    for u in units:
        cells = []
        for b in balances:
            rs = [r for r in results if r["settings"][0] == u and r["settings"][1] == b]
            n = sum(verdict(r) == "answered" for r in rs)
            ratios = [ratio(r) for r in rs if verdict(r) == "answered" and ratio(r) is not None]
            worst = f"({max(ratios):.2f})" if ratios else ""
            cells.append(f"{n}/{len(rs)} {worst}")
        print(f"{u:>6}" + "".join(f"{c:>15}" for c in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--units", nargs="*", type=float, default=UNITS)
    parser.add_argument("--balances", nargs="*", type=float, default=BALANCES)
    parser.add_argument("--goals", nargs="*", type=float, default=GOALS, metavar="PCT")
    parser.add_argument("--losses", nargs="*", type=float, default=LOSSES, metavar="PCT")
    parser.add_argument("--jobs", type=int, default=1, help="settings side by side (default 1)")
    parser.add_argument(
        "--timeout", type=float, default=60.0, help="seconds a setting may take (default 60)"
    )
    parser.add_argument(
        "--estimate-budget",
        type=float,
        default=2.0,
        help="seconds of simulated runs an estimate is timed for at most (default 2)",
    )
    parser.add_argument(
        "--one-thread-below",
        type=float,
        default=1.0,
        help="time one thread too where every core answers within this (default 1 s)",
    )
    parser.add_argument("--estimates", metavar="FILE", help="keep and reuse the estimates' times")
    parser.add_argument("--json", metavar="FILE", help="write every result to FILE")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--estimate-known", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child is not None:
        settings = tuple(json.loads(args.child))
        known = {} if args.estimate_known else None
        child(settings, args.estimate_budget, args.one_thread_below, known)
        return

    estimates = {}
    if args.estimates and os.path.exists(args.estimates):
        with open(args.estimates) as f:
            estimates = json.load(f)
    todo = list(grid(args.units, args.balances, args.goals, args.losses))
    print(
        f"exact odds of {len(todo)} settings against one estimate, single-zero wheel,"
        f" {os.cpu_count()} cores, {args.jobs} at a time (* an estimate scaled from fewer runs)"
    )
    print(
        f"{'settings':<30}{'exact':>9}{'states':>13}{'1 thread':>9}{'all':>9}"
        f"{'estimate':>11}{'ratio':>9}"
    )
    results, running = [], []
    while todo or running:
        while todo and len(running) < args.jobs:
            settings = todo.pop(0)
            running.append(Job(settings, args, estimates.get(json.dumps(settings))))
        time.sleep(0.02)
        for job in [j for j in running if j.poll()]:
            running.remove(job)
            results.append(job.result)
            show_row(job.result)
            if "estimate" in job.result:
                estimates[json.dumps(job.settings)] = {
                    "estimate": job.result["estimate"],
                    "scaled": job.result.get("scaled", False),
                }
    order = {
        json.dumps(s): i
        for i, s in enumerate(grid(args.units, args.balances, args.goals, args.losses))
    }
    results.sort(key=lambda r: order[json.dumps(tuple(r["settings"]))])
    summary(results)
    if args.estimates:
        with open(args.estimates, "w") as f:
            json.dump(estimates, f, indent=0)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
