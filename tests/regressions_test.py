#!/usr/bin/env python3
"""Change points, drifts and suspect points, on seeded simulated series of
timings (regressions/simulate.py): a table of seeded cases for each
behaviour (steps found and placed, a short slowdown, one inside a long
series, flat series with and without memory, a drift, an outlier), values
that cannot be times, the cost of a long series, and the bounded search of
a new point. The rates over many seeds are measured by the benchmark
bench/regressions_rates.py, not here."""

import contextlib
import math
import os
import statistics
import sys
import tracemalloc
import unittest

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from scenebench_tools.regressions import (  # noqa: E402 (found above)
    scores, search, simulate, split_test, suspect, timings)


@contextlib.contextmanager
def searches():
    """The length of every segment searched for a split, while in the block."""
    searched, original = [], search.seeded_intervals

    def counting(begin, end, least):
        searched.append(end - begin)
        return original(begin, end, least)
    search.seeded_intervals = counting
    try:
        yield searched
    finally:
        search.seeded_intervals = original


def indices(times, **options):
    return [c["index"] for c in search.change_points(times, **options)]


class ChangePoints(unittest.TestCase):
    def test_changes_are_found_where_they_are(self):
        # what, its series (seeded), the true changes, and how many of the
        # series must have every one found within one point
        rng = numpy.random.default_rng(1)
        cases = [
            ("a 5% step after 20 of 40", lambda: simulate.step(rng, 40, 0.02, 1.05, 20), 30, 26),
            ("a 5% step down", lambda: simulate.step(rng, 40, 0.02, 1 / 1.05, 20), 30, 26),
            ("30% slower for 8 of 100, then mended",
             lambda: simulate.bump(rng, 100, 0.02, 1.3, int(rng.integers(10, 82)), 8), 30, 30),
            ("10% for 15 points in 400",
             lambda: simulate.bump(rng, 400, 0.02, 1.1, int(rng.integers(10, 375)), 15), 20, 19),
        ]
        for what, make, count, at_least in cases:
            with self.subTest(what):
                placed = 0
                for _ in range(count):
                    times, truth = make()
                    placed += len(scores.matched(indices(times), truth)) == len(truth)
                self.assertGreaterEqual(placed, at_least)

    def test_alternating_steps_are_found(self):
        times, truth = simulate.alternating(numpy.random.default_rng(1), 19, 6, 0.02, 1.1)
        self.assertGreaterEqual(len(scores.matched(indices(times), truth)), 15)

    def test_flat_series_raise_few_false_alarms(self):
        # points, memory (lag-one correlation), floor (percent), series, the
        # most series with a false change point
        for points, correlation, floor, count, most in ((40, 0.0, 0.0, 200, 2),
                                                        (100, 0.0, 0.0, 200, 1),
                                                        (40, 0.0, 5.0, 100, 0),
                                                        (100, 0.7, 0.0, 100, 5)):
            with self.subTest(points=points, correlation=correlation, floor=floor):
                rng = numpy.random.default_rng(1)
                false = sum(bool(search.change_points(simulate.timings(
                    simulate.noise(rng, points, 0.02, correlation)), floor))
                    for _ in range(count))
                self.assertLessEqual(false, most)

    def test_an_outlier_is_no_change(self):
        rng = numpy.random.default_rng(1)
        with_changes = 0
        for _ in range(20):
            times = simulate.timings(simulate.noise(rng, 40, 0.02))
            times[25] *= 3
            found = indices(times)
            self.assertFalse([i for i in found if abs(i - 25) <= search.MIN_SIDE],
                             "no change around one slow run")
            with_changes += bool(found)
        self.assertLessEqual(with_changes, 2, "no more than flat series have")

    def test_a_drift_is_one_drift_and_a_step_a_step(self):
        rng = numpy.random.default_rng(1)
        dates = [f"2027-01-{1 + i // 2:02d}T{12 * (i % 2):02d}:00:00Z" for i in range(40)]
        drifts = 0
        for _ in range(20):
            times, _ = simulate.drift(rng, 40, 0.02, 0.005)
            found = search.change_points(times, dates=dates)
            drifts += [c["kind"] for c in found] == ["drift"]
        self.assertGreaterEqual(drifts, 15, "0.5% a point over 40 points")
        times, _ = simulate.drift(numpy.random.default_rng(4), 40, 0.02, 0.005)
        (drift,) = search.change_points(times, dates=dates)
        self.assertEqual(drift["kind"], "drift")
        self.assertLess(drift["slope_low"], 0.005)
        self.assertGreater(drift["slope_high"], 0.005)
        self.assertAlmostEqual(drift["slope_per_day"], 1.005 ** 2 - 1, delta=0.004,
                               msg="two reports a day")
        for _ in range(5):
            grown = search.change_points(simulate.growth(rng, 200, 0.02, 1.5)[0])
            self.assertLessEqual(len(grown), 3, "a smooth growth curve")
            stepped = search.change_points(simulate.step(rng, 100, 0.02, 1.1, 50)[0])
            self.assertEqual([c["kind"] for c in stepped], ["step"])

    def test_a_change_point_says_what_changed(self):
        times = [1.0, 1.01, 0.99, 1.02, 0.98, 1.0, 1.01, 0.99] + [1.1, 1.11, 1.09, 1.12, 1.08, 1.1]
        (change,) = search.change_points(times)
        self.assertEqual((change["kind"], change["index"]), ("step", 8))
        self.assertEqual((change["before_median"], change["after_median"]), (1.0, 1.1))
        self.assertAlmostEqual(change["ratio"], 1.1, places=2)
        self.assertLess(change["ratio_low"], change["ratio"])
        self.assertGreater(change["ratio_high"], change["ratio"])
        self.assertLess(change["p_value"], split_test.ALPHA)
        self.assertEqual(search.change_points(times), [change], "the same every time")
        self.assertEqual(search.change_points(times, min_difference=12), [],
                         "within the floor")

    def test_values_that_cannot_be_times_are_refused_naming_the_point(self):
        good = [1.0] * 12
        for bad in (math.nan, math.inf, -math.inf, 0.0, -1.0, None, "1.0", True):
            with self.subTest(value=bad):
                times = good[:7] + [bad] + good[7:]
                with self.assertRaises(timings.NotATime) as raised:
                    search.change_points(times)
                self.assertEqual(raised.exception.index, 7)
                self.assertIn("point 7", str(raised.exception))

    def test_a_long_series_costs_memory_in_proportion(self):
        # About 75 MB at 30,000 points, measured: far from the square of the
        # points (23 bytes a pair, 20 GB, for a distance matrix).
        times, truth = simulate.step(numpy.random.default_rng(1), 30000, 0.02, 1.1, 20000)
        tracemalloc.start()
        found = indices(times)
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        self.assertIn(truth[0], found)
        self.assertLess(peak, 200 * 2**20)

    def test_a_new_point_searches_only_the_tail(self):
        rng = numpy.random.default_rng(3)
        times, _ = simulate.step(rng, 60, 0.02, 1.08, 20)
        times[45:] = [t * 1.08 for t in times[45:]]
        known = search.change_points(times[:30])
        self.assertEqual([c["index"] for c in known], [20])
        for end in range(31, 51):
            known = search.updated_change_points(times[:end], known)
        self.assertEqual(len(scores.matched([c["index"] for c in known], [20, 45])), 2)
        with searches() as searched:
            for end in range(51, 61):
                known = search.updated_change_points(times[:end], known)
        self.assertEqual(len(scores.matched([c["index"] for c in known], [20, 45])), 2)
        self.assertLessEqual(max(searched), 60 - 20,
                             "never the points before the change before the last")
        whole = indices(times)
        self.assertEqual(len(scores.matched([c["index"] for c in known], whole)), len(whole),
                         "the places a search of the whole series finds, within a point")

    def test_a_long_series_is_searched_in_its_newest_points(self):
        rng = numpy.random.default_rng(4)
        times, _ = simulate.step(rng, 400, 0.02, 1.08, 350)
        with searches() as searched:
            found = search.updated_change_points(times, [], newest=100)
        self.assertEqual([c["index"] for c in found], [350])
        self.assertLessEqual(max(searched), 100)
        self.assertEqual(found[0]["before_median"], statistics.median(times[:350]),
                         "its medians from the whole series")


class SuspectPoints(unittest.TestCase):
    def test_the_newest_point_against_its_series(self):
        usual = simulate.timings(simulate.noise(numpy.random.default_rng(1), 31, 0.02))
        slow = usual[:-1] + [usual[-1] * 1.3]
        fast = usual[:-1] + [usual[-1] / 1.3]
        cases = [(usual, {}, "usual"), (slow, {}, "slower"), (fast, {}, "faster"),
                 (slow, {"min_difference": 40}, "usual"), (usual[:5], {}, None)]
        for times, options, verdict in cases:
            with self.subTest(verdict=verdict, options=options):
                self.assertEqual(suspect.suspect(times, **options)["verdict"], verdict)
        self.assertIn("under 5: no verdict", suspect.suspect(usual[:5])["because"])

    def test_the_false_alarm_rate_is_shared_among_thread_counts(self):
        rng = numpy.random.default_rng(2)
        false = sum(suspect.suspect(simulate.timings(simulate.noise(rng, 31, 0.02)),
                                    thread_counts=2)["verdict"] != "usual" for _ in range(2000))
        # 1% per report, two thread counts: 0.5% each, 10 of 2000 expected
        self.assertLessEqual(false, 20)

    def test_values_that_cannot_be_times_are_refused(self):
        with self.assertRaises(timings.NotATime):
            suspect.suspect([1.0] * 10 + [0.0])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
