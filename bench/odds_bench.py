"""Times the exact odds of a simulated run against one 10000-run estimate of
the same settings.

  exact     quillon_odds.exact_odds(1, 100, 10, 50, "single"), best of many
  estimate  Quillon.Quillon_Percentage(1, 100, 10, 50, None, True) on the
            stand-in host's fair wheel, seeded

The goal is an exact answer in well under one hundredth of the estimate's
time. Further lines show how the exact search grows with the settings
(states evaluated and time), for the record.

Usage (after scripts/build):  scripts/python312 bench/odds_bench.py [--rounds N]
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUILLON_BUILD", os.path.join(ROOT, "build"))
for folder in (os.path.join(BUILD, "modules"), os.path.join(ROOT, "host"), ROOT):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import Percentages  # noqa: E402  (the stand-in host's spin source)
import Quillon  # noqa: E402
import quillon_odds  # noqa: E402

SETTINGS = (1, 100, 10, 50)
SEED = 20240601
GROWTH = [
    (1, 200, 20, 100),
    (1, 200, 50, 200),
    (0.5, 200, 50, 200),
    (1, 1000, 100, 500),
]


def best_time(call, repeat):
    """The shortest of `repeat` timings of call(), in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="estimates to time (default: 5)")
    parser.add_argument("--no-growth", action="store_true", help="skip the growth table")
    args = parser.parse_args()

    Percentages.use_wheel("single")
    odds = quillon_odds.exact_odds(*SETTINGS, "single")
    exact_best, exact_median = best_time(lambda: quillon_odds.exact_odds(*SETTINGS, "single"),
                                         2000)

    def estimate():
        Percentages.seed(SEED)
        return Quillon.Quillon_Percentage(*SETTINGS, None, True)

    percentage = estimate()
    estimate_best, estimate_median = best_time(estimate, args.rounds)

    print(f"settings {SETTINGS}, single-zero wheel")
    print(f"  exact     {odds.goal:.6%} of runs reach the goal; {odds.states} states; "
          f"best {exact_best * 1e6:.1f} us, median {exact_median * 1e6:.1f} us")
    print(f"  estimate  {percentage}% from 10000 runs; "
          f"best {estimate_best * 1e3:.1f} ms, median {estimate_median * 1e3:.1f} ms")
    ratio = exact_median / estimate_best
    print(f"  exact / estimate = 1/{1 / ratio:.0f} "
          f"({'meets' if ratio < 0.01 else 'MISSES'} the 1/100 goal)")

    if not args.no_growth:
        print()
        print(f"  {'settings':<22}{'states':>12}{'time':>12}")
        for settings in GROWTH:
            start = time.perf_counter()
            result = quillon_odds.exact_odds(*settings, "single")
            elapsed = time.perf_counter() - start
            print(f"  {str(settings):<22}{result.states:>12}{elapsed:>11.3f}s")


if __name__ == "__main__":
    main()
