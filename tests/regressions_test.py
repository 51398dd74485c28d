#!/usr/bin/env python3
"""Change points and suspect points, on seeded synthetic series of timings
(log-normal noise): how often a step is found and placed, how often a flat
series raises a false alarm, an outlier, a drift, and the incremental search."""

import contextlib
import os
import statistics
import sys
import unittest

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from scenebench_tools.regressions import search, split_test, suspect  # noqa: E402 (found above)


@contextlib.contextmanager
def searches():
    """The length of every segment searched for a split, while in the block."""
    searched, original = [], search.split_statistics

    def counting(values):
        searched.append(len(values))
        return original(values)
    search.split_statistics = counting
    try:
        yield searched
    finally:
        search.split_statistics = original


def series(rng, points, noise, step=0.0, at=None):
    """points timings of about one second, log-normal noise, and a step
    (a ratio's excess over 1) from point at on."""
    times = numpy.exp(rng.normal(0.0, noise, points))
    if at is not None:
        times[at:] *= 1 + step
    return [float(t) for t in times]


class ChangePoints(unittest.TestCase):
    def test_steps_are_found_and_placed(self):
        # step, how many of 100 series must show it, and with it within one point
        cases = [(0.05, 98, 90), (0.10, 99, 99), (-0.05, 98, 90)]
        for step, found_at_least, placed_at_least in cases:
            with self.subTest(step=step):
                rng = numpy.random.default_rng(1)
                found = placed = 0
                for _ in range(100):
                    changes = search.change_points(series(rng, 40, 0.02, step, at=20))
                    found += bool(changes)
                    placed += any(abs(c["index"] - 20) <= 1 for c in changes)
                self.assertGreaterEqual(found, found_at_least)
                self.assertGreaterEqual(placed, placed_at_least)

    def test_flat_series_raise_few_false_alarms(self):
        # noise, floor (percent), the most false change points in 200 series
        for noise, floor, most in ((0.02, 0.0, 2), (0.05, 5.0, 0)):
            with self.subTest(noise=noise, floor=floor):
                rng = numpy.random.default_rng(1)
                false = sum(len(search.change_points(series(rng, 40, noise), floor))
                            for _ in range(200))
                self.assertLessEqual(false, most)

    def test_an_outlier_is_no_change_but_a_drift_is(self):
        rng = numpy.random.default_rng(1)
        for _ in range(20):
            times = series(rng, 40, 0.02)
            times[25] *= 3
            self.assertEqual(search.change_points(times), [], "one slow run")
            drifting = [t * 1.005 ** i for i, t in enumerate(series(rng, 40, 0.02))]
            self.assertGreaterEqual(len(search.change_points(drifting)), 1, "a drift")

    def test_a_change_point_says_what_changed(self):
        times = [1.0, 1.01, 0.99, 1.02, 0.98, 1.0, 1.01, 0.99] + [1.1, 1.11, 1.09, 1.12, 1.08, 1.1]
        (change,) = search.change_points(times)
        self.assertEqual(change["index"], 8)
        self.assertEqual((change["before_median"], change["after_median"]), (1.0, 1.1))
        self.assertAlmostEqual(change["ratio"], 1.1, places=2)
        self.assertLess(change["ratio_low"], change["ratio"])
        self.assertGreater(change["ratio_high"], change["ratio"])
        self.assertLess(change["p_value"], split_test.ALPHA)
        self.assertEqual(search.change_points(times), [change], "the same every time")
        self.assertEqual(search.change_points(times, min_difference=12), [],
                         "within the floor")

    def test_a_new_point_searches_only_the_tail(self):
        rng = numpy.random.default_rng(3)
        times = series(rng, 60, 0.02, 0.08, at=20)
        times[45:] = [t * 1.08 for t in times[45:]]
        known = search.change_points(times[:30])
        self.assertEqual([c["index"] for c in known], [20])
        with searches() as searched:
            for end in range(31, 61):
                known = search.updated_change_points(times[:end], known)
        self.assertEqual([c["index"] for c in known], [20, 45])
        self.assertLessEqual(max(searched), 60 - 20, "never the points before the last change")
        self.assertEqual([c["index"] for c in known],
                         [c["index"] for c in search.change_points(times)],
                         "the places a search of the whole series finds")

    def test_a_long_series_is_searched_in_its_newest_points(self):
        rng = numpy.random.default_rng(4)
        times = series(rng, 400, 0.02, 0.08, at=350)
        with searches() as searched:
            found = search.updated_change_points(times, [], newest=100)
        self.assertEqual([c["index"] for c in found], [350])
        self.assertLessEqual(max(searched), 100)
        self.assertEqual(found[0]["before_median"], statistics.median(times[:350]),
                         "its medians from the whole series")


class SuspectPoints(unittest.TestCase):
    def test_the_newest_point_against_its_series(self):
        rng = numpy.random.default_rng(1)
        usual = series(rng, 31, 0.02)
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
        false = sum(suspect.suspect(series(rng, 31, 0.02), thread_counts=2)["verdict"]
                    != "usual" for _ in range(2000))
        # 1% per report, two thread counts: 0.5% each, 10 of 2000 expected
        self.assertLessEqual(false, 20)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
