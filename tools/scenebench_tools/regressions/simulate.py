"""Simulated series of timings whose changes are known, for the tests and for
the benchmark that measures what the search finds: times of about one
second with log-normal noise, independent or remembering (AR(1)), and the
changes users meet: a step, a slowdown that comes and goes, alternating
steps, a drift, a smooth growth. Every generator takes a NumPy random
generator, so that a seed gives the same series."""

import math


def noise(rng, points, scale, correlation=0.0):
    """points of AR(1) noise of marginal standard deviation scale and lag-one
    correlation (0: independent), started in its stationary state."""
    import numpy
    shocks = rng.normal(0.0, scale * math.sqrt(1 - correlation ** 2), points)
    values = numpy.empty(points)
    values[0] = rng.normal(0.0, scale)
    for i in range(1, points):
        values[i] = correlation * values[i - 1] + shocks[i]
    return values


def timings(logs):
    return [float(math.exp(value)) for value in logs]


def step(rng, points, scale, ratio, at, correlation=0.0):
    """A step to ratio from point at on: (times, [at])."""
    logs = noise(rng, points, scale, correlation)
    logs[at:] += math.log(ratio)
    return timings(logs), [at]


def bump(rng, points, scale, ratio, at, length, correlation=0.0):
    """A slowdown by ratio for length points from at, then mended:
    (times, [at, at + length])."""
    logs = noise(rng, points, scale, correlation)
    logs[at:at + length] += math.log(ratio)
    return timings(logs), [at, at + length]


def alternating(rng, steps, every, scale, ratio):
    """ratio and back every `every` points, steps times: (times, changes)."""
    logs = noise(rng, every * (steps + 1), scale)
    for k in range(1, steps + 1, 2):
        logs[k * every:(k + 1) * every] += math.log(ratio)
    return timings(logs), [k * every for k in range(1, steps + 1)]


def drift(rng, points, scale, per_point, start=0, stop=None, correlation=0.0):
    """A drift of per_point (a ratio's excess over 1) a point from start to
    stop, flat around it: (times, [(start, stop)])."""
    import numpy
    stop = points if stop is None else stop
    logs = noise(rng, points, scale, correlation)
    ramp = numpy.clip(numpy.arange(points) - start, 0, stop - start)
    logs += ramp * math.log(1 + per_point)
    return timings(logs), [(start, stop)]


def growth(rng, points, scale, total):
    """A smooth growth of the times by the ratio total over the series, fast
    and then slowing (a logistic curve): (times, [(0, points)])."""
    import numpy
    x = numpy.linspace(-6.0, 6.0, points)
    logs = noise(rng, points, scale) + math.log(total) / (1 + numpy.exp(-x))
    return timings(logs), [(0, points)]
