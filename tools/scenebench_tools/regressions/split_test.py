"""The test that decides a split, and what it says of one.

A split of an interval of logarithms is scored by the CUSUM statistic: the
difference of the two sides' means over its standard error, with the
series' long-run noise scale (noise.py), so that a split is judged alike
in a short interval and a long one, and under noise that remembers. A
change is kept where an interval's best split scores above THRESHOLDS at
the series' length: the score that flat series of independent noise pass,
over every interval the search looks at, at the rate ALPHA per series
(calibrated by simulation, bench/regressions_rates.py --calibrate). A kept
change is then described by the two segments on either side of it, up to
its neighbours: the ratio of their geometric means, its interval, and the
two-sided p-value of their difference."""

import math

ALPHA = 0.002  # false change points per flat series, over every interval searched
CONFIDENCE = 0.95  # of a change point's ratio interval
# The score a flat series of independent noise passes at the rate ALPHA, by
# the series' length: (points, score), for lengths between interpolated in
# log(points), beyond the last extrapolated so.
THRESHOLDS = ((10, 4.0), (20, 4.8), (40, 4.45), (100, 4.85), (200, 4.95), (400, 5.05),
              (1000, 5.2), (3000, 5.5), (10000, 5.8), (30000, 6.05))


def threshold(points):
    """The score a change must pass in a series of points points."""
    table = THRESHOLDS
    if points <= table[0][0]:
        return table[0][1]
    for (n0, t0), (n1, t1) in zip(table, table[1:]):
        if points <= n1 or (n1, t1) == table[-1]:
            share = (math.log(points) - math.log(n0)) / (math.log(n1) - math.log(n0))
            return t0 + share * (t1 - t0)
    return table[-1][1]


def best_split(sums, starts, lengths, least):
    """The best split of all the intervals of `lengths` points starting at
    `starts` (NumPy arrays), each split with at least `least` points on
    either side, and its CUSUM score in units of the noise's long-run scale,
    from the running sums of the logs (sums[k], the sum of logs[:k]):
    (score, split). Every split of every interval in a few array operations:
    the work in NumPy, not in the interpreter."""
    import numpy
    counts = lengths - 2 * least + 1
    first = numpy.cumsum(counts) - counts
    start = numpy.repeat(starts, counts)
    length = numpy.repeat(lengths, counts)
    left = numpy.arange(int(counts.sum())) - numpy.repeat(first, counts) + least
    split = start + left
    whole = sums[start + length] - sums[start]
    excess = numpy.abs(sums[split] - sums[start] - left / length * whole)
    score = excess / numpy.sqrt(left * (length - left) / length)
    best = int(score.argmax())
    return float(score[best]), int(split[best])


def described(logs, before, after, long_run):
    """A change between the segments logs[before] and logs[after] (slices):
    the ratio of their geometric means, its interval at CONFIDENCE, and the
    p-value of their difference, with the series' long-run noise scale."""
    from scipy import stats
    a, b = logs[before], logs[after]
    difference = float(b.mean() - a.mean())
    error = max(long_run, 1e-12) * math.sqrt(1 / len(a) + 1 / len(b))
    half = stats.norm.ppf(0.5 + CONFIDENCE / 2) * error
    p = float(2 * stats.norm.sf(abs(difference) / error))
    return {"p_value": p, "ratio": math.exp(difference), "ratio_low": math.exp(difference - half),
            "ratio_high": math.exp(difference + half)}
