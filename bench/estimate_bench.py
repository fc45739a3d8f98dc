"""Times Quillon_Percentage(1, 100, 10, 50, None, True) for the engine module,
for the plain-Python baseline (bench/baseline.py) and for "the floor": the
same number of Percentages.spin_wheel look-ups and calls made from C with no
strategy work (bench/_spin_floor.cpp), and "bare": the same number of calls of
the spin source with no look-ups at all. Interleaved rounds in one process,
each call on a freshly reset spin source, so all three see the same spins:

  fair   the stand-in host's fair wheel (Percentages.spin_wheel), seeded;
  cheap  itertools.cycle over a fixed list of pockets, bound as spin_wheel.

Usage (after scripts/build):  scripts/python312 bench/estimate_bench.py [--rounds N]
"""

import argparse
import itertools
import os
import random
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUILLON_BUILD", os.path.join(ROOT, "build"))
for folder in (
    os.path.join(BUILD, "modules"),
    os.path.join(BUILD, "probes"),
    os.path.join(ROOT, "host"),
    ROOT,
):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import Percentages  # noqa: E402  (the stand-in host's spin source)
import Quillon  # noqa: E402
import _spin_floor  # noqa: E402
from bench import baseline  # noqa: E402

SETTINGS = (1, 100, 10, 50, None, True)
SEED = 20240601
POCKETS = random.Random(SEED).choices(range(37), k=1009)
FAIR_SPIN = Percentages.spin_wheel


def reset_fair():
    Percentages.spin_wheel = FAIR_SPIN
    Percentages.seed(SEED)


def reset_cheap():
    Percentages.spin_wheel = itertools.cycle(POCKETS).__next__


def count_spins(reset, estimate):
    """The spins one estimate makes, and its answer."""
    reset()
    source = Percentages.spin_wheel
    count = [0]

    def counted():
        count[0] += 1
        return source()

    Percentages.spin_wheel = counted
    answer = estimate(*SETTINGS)
    return count[0], answer


def timed(reset, call):
    reset()
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def bench(name, reset, rounds):
    spins, answer = count_spins(reset, Quillon.Quillon_Percentage)
    model_spins, model_answer = count_spins(reset, baseline.Quillon_Percentage)
    if (spins, answer) != (model_spins, model_answer):
        sys.exit(
            f"{name}: module and baseline disagree: {(spins, answer)} "
            f"vs {(model_spins, model_answer)}"
        )
    namespace = vars(Quillon)
    variants = {
        "module": lambda: Quillon.Quillon_Percentage(*SETTINGS),
        "baseline": lambda: baseline.Quillon_Percentage(*SETTINGS),
        "floor": lambda: _spin_floor.spins(namespace, spins),
        "bare": lambda: _spin_floor.calls(Percentages.spin_wheel, spins),
    }
    times = {v: [] for v in variants}
    for _ in range(rounds):
        for variant, call in variants.items():
            times[variant].append(timed(reset, call))
    med = {v: statistics.median(t) for v, t in times.items()}
    print(f"{name} wheel: {spins} spins per estimate, estimate {answer}")
    for variant in variants:
        print(
            f"  {variant:<8} median {med[variant] * 1e3:9.2f} ms  "
            f"{med[variant] / spins * 1e9:7.1f} ns/spin"
        )
    print(
        f"  module/baseline {med['module'] / med['baseline']:.4f} "
        f"(baseline {med['baseline'] / med['module']:.1f}x slower)  "
        f"module/floor {med['module'] / med['floor']:.3f}  "
        f"module/bare {med['module'] / med['bare']:.3f}"
    )
    return med


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    bench("cheap", reset_cheap, args.rounds)
    bench("fair", reset_fair, args.rounds)
    reset_fair()


if __name__ == "__main__":
    main()
