"""The search for change points in a series of timings: where it moved and
stayed. Timings are compared as logarithms, so that a step is a ratio
whatever the machine's speed.

Seeded binary segmentation (Kovacs, Li, Buehlmann and Munk, 2023): a
segment is looked at through intervals of every scale, from the whole
segment down to twice MIN_SIDE points, each scale's intervals laid out by
rule (SHIFTS starts per length), not at random. The best-scoring split of
them all (split_test.py), where its score passes the threshold, is a change
point, and each side of it is searched the same way, until no split passes.
A short slowdown inside a long series is found by the short intervals
around it, where the whole series' best split alone would miss it. The
running sums of the series give each score in constant time: the work is
about n log n for n points, the memory n.

The scores are scaled by the noise, which the changes hide: a first search
takes it as independent, with a looser threshold (FIRST_SHARE of it), and
the noise left within the segments it finds judges the next; then the
correlation left around them does, until the changes found stay the same
(noise.py). No random number: the same series gives the same answer."""

import math
import statistics

from scenebench_tools.regressions.drifts import with_drifts
from scenebench_tools.regressions.noise import first_noise, noise_around, without_outliers
from scenebench_tools.regressions.split_test import best_splits, described, threshold
from scenebench_tools.regressions.timings import logs_of

MIN_SIDE = 5  # points on either side of a change: fewer, and a few close points fake one
DECAY = 2 ** -0.5  # each scale's intervals this share of the length of the one above
SHIFTS = 4  # intervals of a scale start this many times per length of theirs
# Searches at most with the noise taken as independent, and then with its
# correlation, each judged by the noise the one before left.
ROUNDS = 4
# The share of the threshold that the searches with independent noise pass:
# they only give the next search its noise, and a change too small for them
# would be taken for noise that remembers.
FIRST_SHARE = 0.8


def seeded_intervals(begin, end, least):
    """The intervals (start, stop) of every scale over points begin to end,
    the shortest 2 * least points long."""
    size = end - begin
    found, length, count = [], float(size), 1
    while length >= 2 * least:
        whole = int(math.floor(length))
        shift = (size - whole) / (count - 1) if count > 1 else 0.0
        found += [(begin + int(round(i * shift)), begin + int(round(i * shift)) + whole)
                  for i in range(count)]
        length *= DECAY
        count = SHIFTS * int(math.ceil(size / length)) - SHIFTS + 1
    return sorted(set(found))


def best_split(sums, intervals, least, long_run):
    """The best-scoring split of all the intervals': (score, split)."""
    by_length = {}
    for start, stop in intervals:
        by_length.setdefault(stop - start, []).append(start)
    best = (-1.0, None)
    for length, starts in by_length.items():
        splits, found = best_splits(sums, starts, length, least, long_run)
        i = int(found.argmax())
        best = max(best, (float(found[i]), int(splits[i])))
    return best


def splits_of(logs, begin, noise, passing):
    """The change points of logs[begin:] (their indices: the first point
    after each change) whose score passes `passing` under the noise given:
    the best split of a segment's seeded intervals, if it passes, and then
    the same on either side of it."""
    import numpy
    cleaned = without_outliers(logs, noise)
    sums = numpy.concatenate(([0.0], numpy.cumsum(cleaned)))
    found, segments = [], [(begin, len(logs))]
    while segments:
        start, stop = segments.pop()
        if stop - start < 2 * MIN_SIDE:
            continue
        score, split = best_split(sums, seeded_intervals(start, stop, MIN_SIDE), MIN_SIDE,
                                  noise.long_run)
        if score > passing:
            found.append(split)
            segments += [(start, split), (split, stop)]
    return sorted(found)


def searched(logs, begin):
    """The change points of logs[begin:] and the noise they were judged by."""
    passing = threshold(len(logs) - begin)
    indices = splits_of(logs, begin, first_noise(logs[begin:]), FIRST_SHARE * passing)
    for independent in (True, False):
        for _ in range(ROUNDS):
            noise = noise_around(logs, [begin] + indices + [len(logs)], independent)
            again = splits_of(logs, begin, noise, (FIRST_SHARE if independent else 1) * passing)
            if again == indices:
                break
            indices = again
    return indices, noise


def change_points(times, min_difference=0.0, start=0, dates=None):
    """Every change of times[start:] (seconds, in date order; dates, their
    dates as ISO 8601 text, for a drift's slope per day), in order: each a
    step or a drift (drifts.py), with its index (a step's first point after
    it, a drift's first point), the medians of the points between it and its
    neighbours, the ratio with its interval, and the p-value. NotATime for a
    value that cannot be a time."""
    logs = logs_of(times)
    if len(logs) - start < 2 * MIN_SIDE:
        return []
    indices, noise = searched(logs, start)
    logs = without_outliers(logs, noise)  # as the search saw them
    steps = described_changes(logs, indices, start, noise.long_run)
    # A change within the floor is none: the weakest goes first, and its
    # neighbours are described anew.
    while steps and min_difference > 0:
        weakest = min(steps, key=lambda c: abs(math.log(c["ratio"])))
        if abs(weakest["ratio"] - 1) * 100 > min_difference:
            break
        indices.remove(weakest["index"])
        steps = described_changes(logs, indices, start, noise.long_run)
    return with_medians(times, with_drifts(logs, steps, start, noise.long_run, dates), start)


def described_changes(logs, indices, start, long_run):
    """The change points at indices, each described by the segments between
    it and its neighbours."""
    bounds = [start] + list(indices) + [len(logs)]
    return [{"index": bounds[i + 1],
             **described(logs, slice(bounds[i], bounds[i + 1]),
                         slice(bounds[i + 1], bounds[i + 2]), long_run)}
            for i in range(len(indices))]


def after_of(change):
    """The first point after a change: a step's own, the one after a drift's end."""
    return change["end"] + 1 if change.get("kind") == "drift" else change["index"]


def with_medians(times, found, start=0):
    """found, each change given the medians of the points between it and its
    neighbours, None for a side that has none."""
    for i, change in enumerate(found):
        before = after_of(found[i - 1]) if i > 0 else start
        after = found[i + 1]["index"] if i + 1 < len(found) else len(times)
        change["before_median"] = median(times[before:change["index"]])
        change["after_median"] = median(times[after_of(change):after])
    return found


def median(values):
    """The median of values, None where there are none (before a drift that
    starts with the series, after one that ends with it)."""
    return statistics.median(values) if len(values) else None


def updated_change_points(times, known, min_difference=0.0, newest=None, dates=None):
    """The changes of times once points are added to a series whose changes
    were known: only the tail from the last known one on is searched again,
    as a new point needs (a drift's whole span, which may have grown); with
    newest, at most the newest points of it, so that a new point's search
    stays bounded however long the series grows (a change older than that
    was found while it was newer)."""
    kept = [dict(c) for c in known]
    if kept and kept[-1].get("kind") == "drift":
        start = kept.pop()["index"]
    else:
        start = kept[-1]["index"] if kept else 0
    if newest is not None:
        start = max(start, len(times) - newest)
    return with_medians(times, kept + change_points(times, min_difference, start, dates))
