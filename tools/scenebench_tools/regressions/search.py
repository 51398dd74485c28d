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

import functools
import math
import statistics

from scenebench_tools.regressions.drifts import with_drifts
from scenebench_tools.regressions.noise import first_noise, noise_around, without_outliers
from scenebench_tools.regressions.split_test import best_split, described, threshold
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
CHUNK = 2 ** 18  # splits scored at once at most


def seeded_intervals(begin, end, least):
    """The intervals of every scale over points begin to end, the shortest
    2 * least points long: (starts, lengths), NumPy arrays."""
    starts, lengths = intervals_of_size(end - begin, least)
    return starts + begin, lengths


def best_of(sums, starts, lengths, least):
    """The best split of the intervals (best_split), taken a share of them at
    a time, so that no more than CHUNK splits are scored at once: the memory
    stays in proportion to the series however long."""
    import numpy
    splits = numpy.cumsum(lengths - 2 * least + 1)
    best, first = (-1.0, None), 0
    while first < len(starts):
        last = int(numpy.searchsorted(splits, splits[first] - (lengths[first] - 2 * least + 1)
                                      + CHUNK, side="right"))
        last = max(last, first + 1)
        best = max(best, best_split(sums, starts[first:last], lengths[first:last], least))
        first = last
    return best


@functools.lru_cache(maxsize=256)
def intervals_of_size(size, least):
    """The seeded intervals over points 0 to size: (starts, lengths)."""
    import numpy
    found, length, count = set(), float(size), 1
    while length >= 2 * least:
        whole = int(math.floor(length))
        shift = (size - whole) / (count - 1) if count > 1 else 0.0
        found |= {(int(round(i * shift)), whole) for i in range(count)}
        length *= DECAY
        count = SHIFTS * int(math.ceil(size / length)) - SHIFTS + 1
    ordered = sorted(found)
    starts = numpy.array([s for s, _ in ordered], dtype=numpy.int64)
    lengths = numpy.array([n for _, n in ordered], dtype=numpy.int64)
    starts.flags.writeable = lengths.flags.writeable = False
    return starts, lengths


def splits_of(logs, begin, noise, passing, known=None):
    """The change points of logs[begin:] (their indices: the first point
    after each change) whose score passes `passing` under the noise given:
    the best split of a segment's seeded intervals, if it passes, and then
    the same on either side of it. known: the best splits of segments
    searched before, by a search of the same series with the same outliers;
    a score scales with the noise alone, so that a segment's best split
    stays its best."""
    import numpy
    cleaned = without_outliers(logs, noise)
    if known is not None and not numpy.array_equal(known.get("cleaned"), cleaned):
        known.clear()
        known["cleaned"] = cleaned
    best = {} if known is None else known
    sums = numpy.concatenate(([0.0], numpy.cumsum(cleaned)))
    found, segments = [], [(begin, len(logs))]
    while segments:
        start, stop = segments.pop()
        if stop - start < 2 * MIN_SIDE:
            continue
        if (start, stop) not in best:
            best[start, stop] = best_of(sums, *seeded_intervals(start, stop, MIN_SIDE), MIN_SIDE)
        score, split = best[start, stop]
        if score / max(noise.long_run, 1e-12) > passing:
            found.append(split)
            segments += [(start, split), (split, stop)]
    return sorted(found)


def searched(logs, begin):
    """The change points of logs[begin:] and the noise they were judged by."""
    passing = threshold(len(logs) - begin)
    known = {}
    indices = splits_of(logs, begin, first_noise(logs[begin:]), FIRST_SHARE * passing, known)
    for independent in (True, False):
        for _ in range(ROUNDS):
            noise = noise_around(logs, [begin] + indices + [len(logs)], independent)
            again = splits_of(logs, begin, noise, (FIRST_SHARE if independent else 1) * passing,
                              known)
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
    were known: only the points from the change before the last known one
    on are searched again, as a new point needs. The last known change is
    searched again with them: found when it had few points after it, it is
    placed better with more (and a drift's span may have grown). With
    newest, at most the newest points are searched, so that a new point's
    search stays bounded however long the series grows (a change older than
    that was found while it was newer)."""
    kept = [dict(c) for c in known[:-1]]
    start = after_of(kept[-1]) if kept else 0
    if newest is not None:
        start = max(start, len(times) - newest)
        kept = [c for c in kept if after_of(c) <= start]
    return with_medians(times, kept + change_points(times, min_difference, start, dates))
