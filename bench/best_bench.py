"""Times the best chance any system has (quillon_odds.best_possible) against
one 10000-run estimate of the same settings, in one process.

  best      quillon_odds.best_possible(*settings, wheel, **options), best of
            --repeat, with the balances and the peak memory it added
  estimate  one Quillon.Quillon_Percentage(*settings, None, True) on the
            stand-in host's fair wheel of the same kind, seeded

Target: at the default session (1, 200, 50, 200) at most 0.1 of the
estimate's time, and under 1 GB of peak memory for every row. The other rows
are for the record; beside them, Quillon's exact chance (exact_odds, or
live_odds for a table maximum that binds).

Usage (after scripts/build):
  scripts/python312 bench/best_bench.py [--repeat N]
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUILLON_BUILD", os.path.join(ROOT, "build"))
for folder in (os.path.join(BUILD, "modules"), os.path.join(ROOT, "host"), ROOT, BUILD):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import Percentages  # noqa: E402  (the stand-in host's spin source)
import Quillon  # noqa: E402
import quillon_odds  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "bench"))
from odds_bench import MEMORY_LIMIT_MB, PeakMemory  # noqa: E402

SEED = 20240601
# settings, wheel, options, the most the time may take as a share of the estimate
CASES = [
    ((1, 200, 50, 200), "single", {}, 0.1),
    ((1, 200, 50, 200), "double", {}, None),
    ((1, 2000, 500, 2000), "single", {}, None),
    ((1, 100, 10, 50), "single", {}, None),
    ((1, 200, 50, 200), "single", {"table_max": 10}, None),
    ((1, 200, 50, 200), "single", {"chips": [0.5, 1, 2, 5, 10, 25]}, None),
]


def quillon_chance(settings, wheel, options):
    if "table_max" in options:
        return quillon_odds.live_odds(*settings, wheel, table_max=options["table_max"]).won
    return quillon_odds.exact_odds(*settings, wheel).goal


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5, help="timings per row, best kept")
    args = parser.parse_args()
    print(
        f"{'settings':<22}{'wheel':<8}{'options':<22}{'balances':>9}{'best':>10}"
        f"{'estimate':>10}{'ratio':>8}{'MB':>6}  {'chance':>9}{'Quillon':>9}  target"
    )
    for settings, wheel, options, target in CASES:
        elapsed, peak = float("inf"), 0.0
        for _ in range(args.repeat):
            with PeakMemory() as memory:
                start = time.perf_counter()
                best = quillon_odds.best_possible(*settings, wheel, **options)
                elapsed = min(elapsed, time.perf_counter() - start)
            peak = max(peak, memory.added)
        Percentages.use_wheel(wheel)
        Percentages.seed(SEED)
        start = time.perf_counter()
        Quillon.Quillon_Percentage(*settings, None, True)
        estimate = time.perf_counter() - start
        ratio = elapsed / estimate
        verdict = ""
        if target is not None:
            met = ratio <= target and peak < MEMORY_LIMIT_MB
            verdict = f"<= {target}: {'meets' if met else 'MISSES'}"
        shown = ",".join(f"{k}={v}" for k, v in options.items()).replace(" ", "")
        print(
            f"{str(settings):<22}{wheel:<8}{shown[:21]:<22}{best.balances:>9}"
            f"{elapsed * 1000:>8.2f}ms{estimate:>9.3f}s{ratio:>8.4f}{peak:>6.1f}"
            f"  {best.chance:>9.4%}{quillon_chance(settings, wheel, options):>9.2%}  {verdict}"
        )
    Percentages.use_wheel("single")


if __name__ == "__main__":
    main()
