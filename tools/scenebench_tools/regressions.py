"""What got slower, and since when: change points in a series of timings (one
machine, one build and its settings, one thread count, a point per valid
report in date order), and whether the newest point lies outside what its
series predicts. Timings are compared as logarithms, so that a step is a
ratio whatever the machine's speed.

Change points: E-divisive means (Matteson and James, 2014) proposes the
split of a segment whose two sides lie farthest apart in distribution; a
Welch t-test decides it, at the level ALPHA divided among the splits the
search looked at (the search is itself a multiple test), and only where the
ratio lies beyond the floor of no practical difference. A change found, both
sides are searched again. No permutation and no random number: the same
series gives the same answer.

Suspect point: the newest point against the last WINDOW of its series, by
a t prediction interval on log(time), its false-alarm rate shared among the
thread counts of its report."""

import math
import statistics

ALPHA = 0.001  # for a change point, over every split of a segment searched
MIN_SIDE = 5  # points on either side: fewer, and a side's tight spread by chance fakes a change
CONFIDENCE = 0.95  # of a change point's ratio interval
WINDOW = 30  # earlier points a suspect point is judged against, at most
MIN_EARLIER = 5  # earlier points below which a suspect point gets no verdict
SUSPECT_RATE = 0.01  # false alarms per report, shared among its thread counts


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


def welch(before, after):
    """Welch's t-test of two sides of logarithms: the two-sided p-value and
    the interval (CONFIDENCE) of after's mean minus before's."""
    import numpy
    from scipy import stats
    a, b = numpy.asarray(before), numpy.asarray(after)
    va, vb = a.var(ddof=1) / len(a), b.var(ddof=1) / len(b)
    difference = b.mean() - a.mean()
    if va + vb == 0:
        return (0.0 if difference else 1.0), (difference, difference)
    error = math.sqrt(va + vb)
    freedom = (va + vb) ** 2 / (va ** 2 / (len(a) - 1) + vb ** 2 / (len(b) - 1))
    p = 2 * stats.t.sf(abs(difference) / error, freedom)
    half = stats.t.ppf(0.5 + CONFIDENCE / 2, freedom) * error
    return p, (difference - half, difference + half)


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


def suspect(times, thread_counts=1, min_difference=0.0):
    """Whether the newest of times lies outside what the WINDOW points before
    it predict: a t prediction interval on log(time) at the false-alarm rate
    SUSPECT_RATE / thread_counts, and beyond the floor. None, with the reason,
    where too few points come before it."""
    from scipy import stats
    earlier = [math.log(t) for t in times[-WINDOW - 1:-1]]
    if len(earlier) < MIN_EARLIER:
        return {"verdict": None, "because": f"{len(earlier)} earlier point(s), under "
                f"{MIN_EARLIER}: no verdict"}
    n = len(earlier)
    mean, spread = statistics.fmean(earlier), statistics.stdev(earlier)
    rate = SUSPECT_RATE / thread_counts
    half = stats.t.ppf(1 - rate / 2, n - 1) * spread * math.sqrt(1 + 1 / n)
    newest = math.log(times[-1])
    ratio = math.exp(newest - mean)
    outside = abs(newest - mean) > half and abs(ratio - 1) * 100 > min_difference
    return {"verdict": ("slower" if ratio > 1 else "faster") if outside else "usual",
            "ratio": ratio, "low": math.exp(mean - half), "high": math.exp(mean + half),
            "because": None}
