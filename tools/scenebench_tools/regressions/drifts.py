"""Drifts: a run of change points in one direction that a straight line
explains about as well is one slow change, not a staircase. Over the run's
span (its changes, and on either side as many points as lie between them),
a line of two parameters is set against the steps' levels and places, by
the Bayesian information criterion; where the line costs no more, the run is
reported once, as a drift: where it starts and ends, its slope per report
and per day, with its interval, and the ratio over it. A run is grown from
its first change for as long as the line still holds; a lone change stays a
step."""

import datetime
import math

from scenebench_tools.regressions.split_test import CONFIDENCE


def span(changes, first, last, bounds):
    """The points (start, stop) a run of changes[first:last + 1] covers: from
    its first change to its last, and on either side as many points as lie,
    on average, between two of its changes, no further than its neighbours."""
    spacing = (changes[last] - changes[first]) / max(last - first, 1)
    before = bounds[first]  # the segment before the run starts here
    after = bounds[last + 2]  # and the one after it ends here
    start = max(before, int(round(changes[first] - spacing)))
    stop = min(after, int(round(changes[last] + spacing)))
    return start, stop


def information(residual, points, parameters):
    return points * math.log(max(residual / points, 1e-300)) + parameters * math.log(points)


def line_fits(logs, changes, first, last, bounds):
    """Whether a line over the run's span explains it about as well as its
    steps do."""
    import numpy
    start, stop = span(changes, first, last, bounds)
    y = logs[start:stop]
    x = numpy.arange(len(y), dtype=float)
    slope, intercept = numpy.polyfit(x, y, 1)
    line = float(numpy.sum((y - (slope * x + intercept)) ** 2))
    cuts = [start] + list(changes[first:last + 1]) + [stop]
    steps = sum(float(numpy.sum((logs[a:b] - logs[a:b].mean()) ** 2))
                for a, b in zip(cuts, cuts[1:]))
    count = last - first + 1
    return information(line, len(y), 2) <= information(steps, len(y), 2 * count + 1)


def days_of(dates):
    """Each date (ISO 8601 text) as days since the first, or None where one
    cannot be read."""
    moments = []
    for date in dates:
        try:
            moments.append(datetime.datetime.fromisoformat(str(date).replace("Z", "+00:00")))
        except ValueError:
            return None
    return [(m - moments[0]).total_seconds() / 86400 for m in moments]


def slope_of(x, y, long_run):
    """The least-squares slope of y on x, its interval at CONFIDENCE with the
    series' long-run noise scale, and the p-value of a slope of 0."""
    import numpy
    from scipy import stats
    x = numpy.asarray(x, dtype=float)
    spread = float(numpy.sum((x - x.mean()) ** 2))
    slope = float(numpy.polyfit(x, y, 1)[0])
    error = max(long_run, 1e-12) / math.sqrt(spread)
    half = float(stats.norm.ppf(0.5 + CONFIDENCE / 2)) * error
    return slope, slope - half, slope + half, float(2 * stats.norm.sf(abs(slope) / error))


def drift(logs, changes, first, last, bounds, long_run, dates):
    """The drift that the run of changes[first:last + 1] is."""
    start, stop = span(changes, first, last, bounds)
    y = logs[start:stop]
    per_point, low, high, p = slope_of(range(len(y)), y, long_run)
    length = stop - 1 - start
    found = {"kind": "drift", "index": start, "end": stop - 1, "changes": last - first + 1,
             "p_value": p, "ratio": math.exp(per_point * length),
             "ratio_low": math.exp(low * length), "ratio_high": math.exp(high * length),
             "slope": math.expm1(per_point), "slope_low": math.expm1(low),
             "slope_high": math.expm1(high), "slope_per_day": None}
    days = days_of(dates[start:stop]) if dates is not None else None
    if days is not None and days[-1] > days[0]:
        found["slope_per_day"] = math.expm1(slope_of(days, y, long_run)[0])
    return found


def with_drifts(logs, steps, start, long_run, dates=None):
    """steps (change points in order, each with its index and ratio), each
    run in one direction that a line explains as well made one drift."""
    changes = [s["index"] for s in steps]
    bounds = [start] + changes + [len(logs)]
    found, first = [], 0
    while first < len(steps):
        upward = steps[first]["ratio"] > 1
        last = first
        while (last + 1 < len(steps) and (steps[last + 1]["ratio"] > 1) == upward
               and line_fits(logs, changes, first, last + 1, bounds)):
            last += 1
        if last > first:
            found.append(drift(logs, changes, first, last, bounds, long_run, dates))
        else:
            found.append({"kind": "step", **steps[first]})
        first = last + 1
    return found
