"""The test that decides a proposed split of a series of logarithms: Welch's
t-test of its two sides, at the level ALPHA divided among the splits the
search looked at (the search is itself a multiple test), with the interval
of the ratio of the sides' geometric means."""

import math

ALPHA = 0.001  # for a change point, over every split of a segment searched
CONFIDENCE = 0.95  # of a change point's ratio interval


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
