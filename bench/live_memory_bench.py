"""The memory and the refusals of the live run's odds on the settings a
hostile host would pass: each call in a child process of its own (so that
its peak memory is its own), under an address-space limit.

  time      the call's wall time, in the child
  memory    the child's peak resident memory
  answer    "answered", or the OddsError's first words, or the other error

Targets: no call runs out of memory, each stays under 1 GB, and a refusal
comes within 0.5 s. The time of an answered call is for the record.

Usage (after scripts/build):
  scripts/python312 bench/live_memory_bench.py [--limit GB] [--only NAME...]
"""

import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUILLON_BUILD", os.path.join(ROOT, "build"))

CASES = {
    "live_odds (0.1, 100, 5, 50) Conservative": (
        "q.live_odds(0.1, 100, 5, 50, 'single', mode='Conservative')"
    ),
    "  the same, max_states=1000": (
        "q.live_odds(0.1, 100, 5, 50, 'single', mode='Conservative', max_states=1000)"
    ),
    "  the same, max_states=10**6": (
        "q.live_odds(0.1, 100, 5, 50, 'single', mode='Conservative', max_states=10**6)"
    ),
    "live_odds (0.01, 41.99, 0.03, 41.99) Conservative": (
        "q.live_odds(0.01, 41.99, 0.03, 41.99, 'single', mode='Conservative')"
    ),
    "live_odds (1, 100, 10**6, 50)": "q.live_odds(1, 100, 10**6, 50, 'single')",
    "live_odds (1, 100, 10**7, 50)": "q.live_odds(1, 100, 10**7, 50, 'single')",
    "live_odds (1, 100, 2**40 - 1, 50)": "q.live_odds(1, 100, 2**40 - 1, 50, 'single')",
    "  (1, 100, 10**7, 50), max_states=1000": (
        "q.live_odds(1, 100, 10**7, 50, 'single', max_states=1000)"
    ),
    "run_length (1, 100, 10**7, 50) live": (
        "q.run_length(1, 100, 10**7, 50, 'single', game='live')"
    ),
    "run_length (1, 100, 10, 50) tail 5e-324": (
        "q.run_length(1, 100, 10, 50, 'single', tail=5e-324, max_spins=10**12)"
    ),
    "live_odds_grid (0.1, 100) Conservative 4 x 4": (
        "q.live_odds_grid(0.1, 100, [1.25, 2.5, 3.75, 5], [12.5, 25, 37.5, 50], 'single', "
        "mode='Conservative')"
    ),
    "live_odds 0.013 (a unit whose stake steps cycle)": (
        "q.live_odds(0.013, 100, 10, 50, 'single')"
    ),
    "live_odds (1, 200, 50, 200) Conservative": (
        "q.live_odds(1, 200, 50, 200, 'single', mode='Conservative')"
    ),
}

CHILD = """
import json, resource, sys, time
limit = int(sys.argv[2])
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
sys.path[:0] = sys.argv[3:]
import quillon_odds as q
started = time.monotonic()
try:
    eval(sys.argv[1])
    answer, refused = "answered", False
except q.OddsError as error:
    answer, refused = "OddsError: " + str(error)[:60], True
except BaseException as error:
    answer, refused = type(error).__name__ + ": " + str(error)[:60], False
seconds = time.monotonic() - started
print(json.dumps({"seconds": seconds, "rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                  * 1024, "answer": answer, "refused": refused}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=float, default=1.5, help="address space, GB (0: none)")
    parser.add_argument("--only", nargs="*", default=None, metavar="NAME")
    args = parser.parse_args()
    limit = int(args.limit * 2**30)
    path = [os.path.join(BUILD, "modules"), os.path.join(ROOT, "host"), ROOT]
    print(f"{'call':52} {'time':>8} {'memory':>8}  answer")
    met = True
    for name, call in CASES.items():
        if args.only and not any(word in name for word in args.only):
            continue
        done = subprocess.run(
            [sys.executable, "-c", CHILD, call, str(limit), *path], capture_output=True, text=True
        )
        if done.returncode != 0 or not done.stdout.strip():
            print(f"{name:52} failed: {done.stderr.strip()[-200:]}")
            met = False
            continue
        r = json.loads(done.stdout.splitlines()[-1])
        ok = (
            r["rss"] < 2**30
            and "MemoryError" not in r["answer"]
            and (not r["refused"] or r["seconds"] <= 0.5)
        )
        met &= ok
        print(
            f"{name:52} {r['seconds']:7.2f}s {r['rss'] / 2**20:6.0f}MB  {r['answer']}"
            + ("" if ok else "  (target missed)")
        )
    print("targets met" if met else "targets not all met")


if __name__ == "__main__":
    main()
