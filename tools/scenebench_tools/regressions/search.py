"""The search for change points in a series of timings: where it moved and
stayed. Timings are compared as logarithms, so that a step is a ratio
whatever the machine's speed.

E-divisive means (Matteson and James, 2014) proposes the split of a segment
whose two sides lie farthest apart in distribution; the split test decides
it (split_test.py). A change found, both sides are searched again. No
permutation and no random number: the same series gives the same answer."""

import math
import statistics

from scenebench_tools.regressions.split_test import ALPHA, welch

MIN_SIDE = 5  # points on either side: fewer, and a side's tight spread by chance fakes a change


def split_statistics(values):
    """E-divisive's statistic for every split point t of values (the left
    side values[:t]), None where a side would be under MIN_SIDE points."""
    import numpy
    x = numpy.asarray(values, dtype=float)
    n = len(x)
    distance = numpy.abs(x[:, None] - x[None, :])
    # Sums over blocks of the distance matrix from its two-way running sums.
    total = numpy.zeros((n + 1, n + 1))
    total[1:, 1:] = distance.cumsum(0).cumsum(1)

    def block(r0, r1, c0, c1):
        return total[r1, c1] - total[r0, c1] - total[r1, c0] + total[r0, c0]

    found = [None] * (n + 1)
    for t in range(MIN_SIDE, n - MIN_SIDE + 1):
        m, k = t, n - t
        between = 2 * block(0, t, t, n) / (m * k)
        left = block(0, t, 0, t) / (m * (m - 1))
        right = block(t, n, t, n) / (k * (k - 1))
        found[t] = m * k / n * (between - left - right)
    return found


def best_split(logs, min_difference):
    """The change point of one segment of logarithms, or None: E-divisive's
    best split, kept where Welch's test, its p-value multiplied by the splits
    searched, lies below ALPHA and the ratio beyond the floor."""
    scores = split_statistics(logs)
    candidates = [t for t, q in enumerate(scores) if q is not None]
    if not candidates:
        return None
    t = max(candidates, key=lambda s: (scores[s], -s))
    p, (low, high) = welch(logs[:t], logs[t:])
    p = min(1.0, p * len(candidates))
    ratio = math.exp(sum(logs[t:]) / len(logs[t:]) - sum(logs[:t]) / t)
    if p >= ALPHA or abs(ratio - 1) * 100 <= min_difference:
        return None
    return {"index": t, "p_value": p, "ratio": ratio,
            "ratio_low": math.exp(low), "ratio_high": math.exp(high)}


def change_points(times, min_difference=0.0, start=0):
    """Every change point of times[start:] (seconds, in date order), in order:
    each with its index (the first point after it), the medians of the
    points between it and its neighbouring change points, the ratio of the
    sides' geometric means with its interval, and the p-value."""
    logs = [math.log(t) for t in times]
    found, segments = [], [(start, len(times))]
    while segments:
        begin, end = segments.pop()
        change = best_split(logs[begin:end], min_difference)
        if change is None:
            continue
        change["index"] += begin
        found.append(change)
        segments += [(begin, change["index"]), (change["index"], end)]
    return with_medians(times, sorted(found, key=lambda c: c["index"]), start)


def with_medians(times, found, start=0):
    """found, each change point given the medians of the points between it
    and its neighbours."""
    bounds = [start] + [c["index"] for c in found] + [len(times)]
    for i, change in enumerate(found):
        change["before_median"] = statistics.median(times[bounds[i]:bounds[i + 1]])
        change["after_median"] = statistics.median(times[bounds[i + 1]:bounds[i + 2]])
    return found


def updated_change_points(times, known, min_difference=0.0, newest=None):
    """The change points of times once points are added to a series whose
    change points were known: only the tail after the last known one is
    searched again, as a new point needs; with newest, at most the newest
    points of it, so that a new point's search stays bounded however long
    the series grows (a step older than that was found while it was newer)."""
    start = known[-1]["index"] if known else 0
    if newest is not None:
        start = max(start, len(times) - newest)
    found = [dict(c) for c in known] + change_points(times, min_difference, start)
    return with_medians(times, found)
