#!/usr/bin/python3
"""What the change-point search finds, measured on simulated series whose
changes are known (scenebench_tools/regressions/simulate.py): each case over
SEEDS fixed seeds, every figure with its spread over them, as a Markdown
table for docs/regressions.md. A benchmark, not a test: it takes minutes.

  bench/regressions_rates.py [--seeds 5] [--series 100]
  bench/regressions_rates.py --calibrate [--series 2000]

With --calibrate it measures instead how often flat series of independent
noise raise a false change point at each length, with the thresholds of
split_test.THRESHOLDS scaled by a few factors around 1: the rates from which
the table of thresholds is chosen."""

import argparse
import os
import statistics
import sys
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from scenebench_tools.regressions import scores, search, simulate, split_test  # noqa: E402


def indices(times, **options):
    return [c["index"] for c in search.change_points(times, **options)]


def all_found(make):
    """1 where every true change is found within one point."""
    times, truth = make()
    return int(len(scores.matched(indices(times), truth)) == len(truth))


def first_found(make):
    times, truth = make()
    return int(bool(scores.matched(indices(times), truth[:1])))


def any_found(make):
    times, _ = make()
    return int(bool(indices(times)))


def false_alarm(points, correlation):
    def measure(rng):
        return any_found(lambda: (simulate.timings(simulate.noise(rng, points, 0.02,
                                                                  correlation)), []))
    return measure


def items(make, kinds):
    """1 where the changes found are exactly `kinds` (such as ["drift"])."""
    times, _ = make()
    return int([c["kind"] for c in search.change_points(times)] == kinds)


# Each case: what, the target as people read it, the count it is of, and a
# function of a seeded generator giving 1 or 0 for one series.
CASES = [
    ("30% slower for 8 of 100 points, both edges within a point", ">= 95 of 100", 100,
     lambda rng: all_found(lambda: simulate.bump(rng, 100, 0.02, 1.3,
                                                 int(rng.integers(10, 82)), 8))),
    *[(f"10% slower for 15 of {n} points, its start within a point", ">= 90 of 100", 100,
       lambda rng, n=n: first_found(lambda: simulate.bump(rng, n, 0.02, 1.1,
                                                          int(rng.integers(10, n - 25)), 15)))
      for n in (100, 200, 400)],
    ("5% step after 20 of 40 points, found", ">= 98 of 100", 100,
     lambda rng: any_found(lambda: simulate.step(rng, 40, 0.02, 1.05, 20))),
    ("5% step after 20 of 40 points, within a point", ">= 90 of 100", 100,
     lambda rng: all_found(lambda: simulate.step(rng, 40, 0.02, 1.05, 20))),
    ("flat, 100 points, independent noise: a false change point", "<= 1 of 200", 200,
     false_alarm(100, 0.0)),
    ("flat, 40 points, independent noise: a false change point", "", 200,
     false_alarm(40, 0.0)),
    ("flat, 100 points, AR(1) noise, phi = 0.5: a false change point", "<= 2 of 100", 100,
     false_alarm(100, 0.5)),
    ("flat, 100 points, AR(1) noise, phi = 0.7: a false change point", "<= 5 of 100", 100,
     false_alarm(100, 0.7)),
    ("flat, 100 points, AR(1) noise, phi = 0.9: a false change point", "", 100,
     false_alarm(100, 0.9)),
    ("0.5% a point over 40 points: one drift, nothing else", "", 100,
     lambda rng: items(lambda: simulate.drift(rng, 40, 0.02, 0.005), ["drift"])),
    ("a smooth growth of 50% over 200 points: 3 items or fewer", "", 100,
     lambda rng: int(len(search.change_points(simulate.growth(rng, 200, 0.02, 1.5)[0])) <= 3)),
    ("10% step after 50 of 100 points: one step, nothing else", "", 100,
     lambda rng: items(lambda: simulate.step(rng, 100, 0.02, 1.1, 50), ["step"])),
]


def alternating_found(rng):
    times, truth = simulate.alternating(rng, 19, 6, 0.02, 1.1)
    return len(scores.matched(indices(times), truth))


def rates(seeds, series):
    print("| series, 2% noise | target | found, over the seeds | median |")
    print("|---|---|---|---:|")
    for what, target, count, measure in CASES:
        count = count * series // 100
        per_seed = []
        for seed in range(1, seeds + 1):
            rng = numpy.random.default_rng(seed)
            per_seed.append(sum(measure(rng) for _ in range(count)))
        print(f"| {what} | {target} | {min(per_seed)} to {max(per_seed)} of {count} | "
              f"{statistics.median(per_seed):g} |", flush=True)
    found = []
    for seed in range(1, seeds + 1):
        rng = numpy.random.default_rng(seed)
        found += [alternating_found(rng) for _ in range(10)]
    at_least = sum(f >= 15 for f in found)
    print(f"| alternating 10% steps every 6 points, 19 of them: 15 or more found | "
          f"15 of 19 | {at_least} of {len(found)} series; {min(found)} to {max(found)} "
          f"found | {statistics.median(found):g} |")
    rng = numpy.random.default_rng(1)
    times, _ = simulate.step(rng, 30000, 0.02, 1.1, 20000)
    started = time.process_time()
    indices(times)
    print(f"\n30,000 points: {time.process_time() - started:.2f} s of processor time")


def calibrate(series):
    base = split_test.threshold
    print("| points | threshold | x 0.95 | x 1 | x 1.05 |")
    print("|---:|---:|---:|---:|---:|")
    for points in (10, 20, 40, 100, 200, 400, 1000, 3000):
        count = max(100, series * 100 // points) if points > 100 else series
        rates = []
        for factor in (0.95, 1.0, 1.05):
            search.threshold = lambda n, f=factor: base(n) * f
            rng = numpy.random.default_rng(points)
            rates.append(sum(false_alarm(points, 0.0)(rng) for _ in range(count)) / count)
        search.threshold = base
        print(f"| {points} | {base(points):.2f} | " + " | ".join(f"{r:.4f}" for r in rates)
              + f" | ({count} series)", flush=True)
    print(f"\nALPHA, the rate sought at 100 points and more: {split_test.ALPHA}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--series", type=int, default=100,
                        help="series per case, in hundreds of the table's counts "
                        "(100: as the table)")
    parser.add_argument("--calibrate", action="store_true")
    args = parser.parse_args()
    if args.calibrate:
        calibrate(2000 if args.series == 100 else args.series)
    else:
        rates(args.seeds, args.series)
    return 0


if __name__ == "__main__":
    sys.exit(main())
