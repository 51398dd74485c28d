"""The noise of a series of logarithms, as the search and the test of a split
need it: its scale, its serial correlation, and its long-run scale; and the
series with each lone outlier pulled in towards its neighbours.

Nightly timings remember: a busy or a warm machine stays so for a while.
Taken as AR(1) noise of standard deviation s and lag-one correlation phi, a
mean of m points has about the variance s^2 (1 + phi) / (1 - phi) / m: the
long-run variance, by which every statistic is scaled, so that noise that
remembers is not taken for change. A first scale, for a first search, comes
from the differences of neighbouring points, whose median a step does not
move; the scale and the correlation of the residuals from the segments
found then give the long-run scale of the next search (search.py).
"""

from typing import NamedTuple

# The share of a series' differences its noise is taken from: the smallest.
KEPT = 0.8
# E[X^2 | |X| below its KEPT quantile] for a normal X of variance 1:
# (KEPT - 2 q pdf(q)) / KEPT, q = 1.2816 its two-sided quantile.
TRIMMED_NORMAL_SQUARE = 0.43770
# The correlation taken at most: nearer 1, the long-run scale is unbounded.
MOST_CORRELATION = 0.9
# Standard errors the correlation must stand above 0 to be taken: where
# independent noise passes it once in a hundred series.
PLAIN_CORRELATION = 1.0
# Half the window of the running median that lone outliers are judged by.
OUTLIER_REACH = 2
# How far from its neighbours' median a point may lie, in noise scales,
# before it is pulled in to there.
OUTLIER_SCALES = 3.0


class Noise(NamedTuple):
    scale: float  # of one point, s
    correlation: float  # lag-one, phi, from 0 to MOST_CORRELATION
    long_run: float  # s sqrt((1 + phi) / (1 - phi))


def robust_square(differences):
    """The variance of differences centred on 0, from the smallest KEPT of
    their squares: a change's few large differences are left out, and the
    mean of the rest, made unbiased for normal noise, wastes less of the
    series than a median would."""
    import numpy
    if len(differences) == 0:
        return 0.0
    squares = numpy.sort(numpy.square(differences))
    kept = squares[:max(1, int(round(KEPT * len(squares))))]
    return float(kept.mean() / TRIMMED_NORMAL_SQUARE)


def first_noise(logs):
    """The noise of logs (a NumPy array of two points or more) before any
    change is known: from the differences of neighbours, taken as
    independent."""
    import numpy
    scale = (robust_square(numpy.diff(logs)) / 2.0) ** 0.5
    return Noise(scale, 0.0, scale)


def noise_around(logs, bounds, independent=False):
    """The noise of logs once their segments are known (bounds: each
    segment's first index, and the end). Its correlation (0 where
    independent): the lag-one correlation of the residuals from each
    segment's line (a drift within a segment is no memory), less its bias in
    segments of that length, where it stands PLAIN_CORRELATION standard
    errors above 0, at most MOST_CORRELATION. Its scale: from the differences of neighbours within a
    segment, which a change, found or missed, moves little."""
    import numpy
    residuals, within = residuals_of_lines(logs, bounds)
    points, segments = bounds[-1] - bounds[0], len(bounds) - 1
    correlation = 0.0
    squares = float(numpy.dot(residuals, residuals))
    if not independent and squares > 0:
        raw = float(numpy.dot(residuals[1:][within], residuals[:-1][within])) / squares
        # A line taken out of m points lowers their lag-one correlation by
        # about (2 + 4 phi) / m.
        estimate = raw + (2 + 4 * raw) / (points / segments)
        # Taken only where it is plain: the correlation of independent
        # noise has a standard error of about 1 / sqrt(points).
        if estimate * (points - segments) ** 0.5 > PLAIN_CORRELATION:
            correlation = min(estimate, MOST_CORRELATION)
    # A difference of neighbours has the variance 2 s^2 (1 - phi).
    differences = numpy.diff(logs[bounds[0]:bounds[-1]])[within]
    scale = (robust_square(differences) / (2 * (1 - correlation))) ** 0.5
    return Noise(scale, correlation, scale * ((1 + correlation) / (1 - correlation)) ** 0.5)


def residuals_of_lines(logs, bounds):
    """The residuals of logs from each segment's least-squares line (a drift
    within a segment is no memory; a segment of one or two points, from its
    mean), and which neighbours (logs[i], logs[i + 1]) lie in one segment:
    every segment at once, in array operations."""
    import numpy
    lengths = numpy.diff(numpy.asarray(bounds, dtype=numpy.int64))
    values = logs[bounds[0]:bounds[-1]]
    segment = numpy.repeat(numpy.arange(len(lengths)), lengths)
    starts = numpy.asarray(bounds[:-1]) - bounds[0]
    middle = (lengths - 1) / 2
    x = numpy.arange(len(values)) - numpy.repeat(starts, lengths) - middle[segment]
    centred = values - (numpy.add.reduceat(values, starts) / lengths)[segment]
    spread = numpy.add.reduceat(x * x, starts)
    slope = numpy.where((lengths >= 3) & (spread > 0),
                        numpy.add.reduceat(x * centred, starts) / numpy.maximum(spread, 1e-300), 0)
    within = numpy.ones(max(len(values) - 1, 0), dtype=bool)
    within[numpy.cumsum(lengths)[:-1] - 1] = False
    return centred - x * slope[segment], within


def without_outliers(logs, noise):
    """logs with each point further than OUTLIER_SCALES noise scales from the
    median of the points around it moved to that distance: one slow run is
    no change, and a change that lasts moves the median with it."""
    import numpy
    n = len(logs)
    if n < 2 * OUTLIER_REACH + 1 or noise.scale == 0:
        return logs
    padded = numpy.pad(logs, OUTLIER_REACH, mode="edge")
    windows = numpy.lib.stride_tricks.sliding_window_view(padded, 2 * OUTLIER_REACH + 1)
    around = numpy.median(windows, axis=1)
    reach = OUTLIER_SCALES * noise.scale
    return around + numpy.clip(logs - around, -reach, reach)
