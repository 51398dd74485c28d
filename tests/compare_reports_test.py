"""scenebench-compare on small fixture reports whose answer is known: a clearly
faster contender, the same runs twice, too few runs, a wrong total, the context
keys that differ, interleaved runs compared round by round, and bad input."""

import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema

ARGS = None
CONTEXT = None  # a real context, from the build's scenebench-info


def fixture(walls, context=None, total=None, valid=True, interleaved=None):
    """A report with the wall seconds walls[threads] = [...], one run each."""
    known = CONTEXT["known_total"]
    total = known if total is None else total
    runs = [{"threads": t, "repetition": i + 1, "wall_seconds": w, "total": total,
             "cpu_seconds": w * t, "steal_seconds": 0.0, "other_busy_seconds": 0.0,
             "load_average": 0.1}
            for t, ws in walls.items() for i, w in enumerate(ws)]
    report = {"schema": "scenebench-scaling-report/2", "context": {**CONTEXT, **(context or {})},
              "repeat": max(len(ws) for ws in walls.values()), "total": total,
              "known_total": known, "valid": valid,
              "invalid_because": None if valid else f"total {total} is not the known total {known}",
              "warnings": [], "runs": runs, "summary": []}
    if interleaved:
        report["interleaved"] = {"group": interleaved, "configurations": ["a", "b"]}
    return report


def write(folder, name, report):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(report if isinstance(report, str) else json.dumps(report))
    return path


def compare(*args):
    return subprocess.run([sys.executable, ARGS.compare, *args], capture_output=True, text=True,
                          timeout=300)


def rows_of(folder, *reports):
    """The comparison.json rows of the first contender, written into folder/out."""
    out = os.path.join(folder, "out")
    result = compare(*reports, "--out", out)
    with open(os.path.join(out, "comparison.json")) as f:
        comparison = json.load(f)
    with open(ARGS.schema) as f:
        jsonschema.validate(comparison, json.load(f))
    return result, comparison, comparison["comparisons"][0]["rows"]


SPREAD = [1.00, 1.01, 0.99, 1.02, 0.98, 1.005, 0.995]


class Verdicts(unittest.TestCase):
    def test_a_clearly_faster_contender(self):
        with tempfile.TemporaryDirectory() as tmp:
            base = write(tmp, "base.json", fixture({1: [2 * w for w in SPREAD], 2: SPREAD}))
            fast = write(tmp, "fast.json", fixture({1: [1.6 * w for w in SPREAD],
                                                    2: [0.8 * w for w in SPREAD]}))
            result, comparison, rows = rows_of(tmp, base, fast)
            self.assertEqual(result.returncode, 0, result.stderr)
            for row in rows:
                self.assertEqual(row["verdict"], "faster")
                self.assertAlmostEqual(row["ratio"], 0.8, places=6)
                self.assertLess(row["ci_high"], 1.0)
                self.assertLess(row["ci_low"], 0.8 + 1e-9)
            self.assertIn("| 2 | 1.000 | 0.800 | 0.800 |", result.stdout)
            self.assertEqual(sorted(os.listdir(os.path.join(tmp, "out"))),
                             ["comparison.json", "comparison.md", "comparison.png"])
            # And the other way round: slower.
            _, _, rows = rows_of(tempfile.mkdtemp(dir=tmp), fast, base)
            self.assertEqual({row["verdict"] for row in rows}, {"slower"})

    def test_the_same_runs_twice_differ_not_significantly(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            b = write(tmp, "b.json", fixture({1: list(reversed(SPREAD))}))
            result, _, rows = rows_of(tmp, a, b)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(rows[0]["verdict"], "no significant difference")
            self.assertLessEqual(rows[0]["ci_low"], 1.0)
            self.assertGreaterEqual(rows[0]["ci_high"], 1.0)

    def test_too_few_runs_give_no_verdict_and_say_how_many(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: [1.0, 1.01, 0.99]}))
            b = write(tmp, "b.json", fixture({1: [0.5, 0.51, 0.49]}))
            result, _, rows = rows_of(tmp, a, b)
            self.assertEqual(rows[0]["verdict"], "too few runs")
            self.assertIsNone(rows[0]["ci_low"])
            self.assertIn("at least 5 of each are needed (--repeat 5)", result.stdout)
            self.assertNotIn("faster", result.stdout.split("## ")[-1].split("The ratio")[0])

    def test_interleaved_runs_are_compared_round_by_round(self):
        # The machine drifts from round to round by far more than the contender
        # gains; each round's ratio is 0.97 all the same.
        drift = [1.0, 1.3, 0.8, 1.2, 0.9, 1.25, 0.85]
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: drift}, interleaved="sitting-1"))
            b = write(tmp, "b.json", fixture({1: [0.97 * d for d in drift]},
                                             interleaved="sitting-1"))
            _, _, rows = rows_of(tmp, a, b)
            self.assertTrue(rows[0]["paired"])
            self.assertEqual(rows[0]["verdict"], "faster")
            self.assertAlmostEqual(rows[0]["ratio"], 0.97, places=6)
            # The same runs, not known to be interleaved: the drift hides the gain.
            a = write(tmp, "a.json", fixture({1: drift}))
            b = write(tmp, "b.json", fixture({1: [0.97 * d for d in drift]}))
            _, _, rows = rows_of(tempfile.mkdtemp(dir=tmp), a, b)
            self.assertFalse(rows[0]["paired"])
            self.assertEqual(rows[0]["verdict"], "no significant difference")


class WhatIsCompared(unittest.TestCase):
    def test_the_context_difference_lists_exactly_the_keys_that_differ(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            b = write(tmp, "b.json", fixture({1: SPREAD}, context={
                "compiler": "icx 2025.0", "openmp_runtime": "libiomp (Intel): /x/libiomp5.so",
                "build_id": "f" * 40}))
            result, comparison, _ = rows_of(tmp, a, b)
            self.assertEqual([d["key"] for d in comparison["context_differences"]],
                             ["compiler", "openmp_runtime", "build_id"])
            self.assertEqual(comparison["context_differences"][0]["values"],
                             [CONTEXT["compiler"], "icx 2025.0"])
            self.assertIn("| compiler | ", result.stdout)

    def test_a_wrong_total_is_named_invalid_and_left_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            wrong = write(tmp, "wrong.json", fixture({1: SPREAD}, total=7, valid=False))
            good = write(tmp, "good.json", fixture({1: SPREAD}))
            result = compare(a, wrong, good)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn(f"INVALID: {wrong}: total 7 is not the known total", result.stderr)
            self.assertIn(f"**INVALID**, left out of the ratios: `{wrong}`", result.stdout)
            self.assertIn("Not compared: an invalid report.", result.stdout)
            self.assertIn("no significant difference", result.stdout, "the valid pair still is")

    def test_missing_runs_make_a_report_invalid(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            short = fixture({1: SPREAD})
            short["repeat"] = 9
            b = write(tmp, "b.json", short)
            result = compare(a, b)
            self.assertEqual(result.returncode, 3)
            self.assertIn("missing runs at 1 thread count(s)", result.stderr)


class BadInput(unittest.TestCase):
    def test_each_bad_input_is_named_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = write(tmp, "good.json", fixture({1: SPREAD}))
            other_schema = copy.deepcopy(fixture({1: SPREAD}))
            other_schema["schema"] = "scenebench-scaling-report/1"
            broken = fixture({1: SPREAD})
            del broken["runs"]
            cases = [
                (write(tmp, "text.json", "not json"), "not a report: not JSON"),
                (write(tmp, "list.json", "[1, 2]"), "not a report of the scaling report"),
                (write(tmp, "old.json", other_schema), "schema 'scenebench-scaling-report/1'"),
                (write(tmp, "broken.json", broken), "does not match its schema"),
                (os.path.join(tmp, "absent.json"), "cannot be read"),
                (write(tmp, "elsewhere.json", fixture({4: SPREAD})),
                 f"no thread count in common with {good}"),
            ]
            for path, message in cases:
                with self.subTest(message=message):
                    out = os.path.join(tmp, "out")
                    result = compare(good, path, "--out", out)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertTrue(lines[0].startswith(f"scenebench-compare: {path}: {message}"),
                                    lines[0])
                    self.assertEqual(result.stdout, "")
                    self.assertFalse(os.path.exists(out), "nothing left behind")
            result = compare(good)
            self.assertEqual(result.returncode, 2)
            self.assertIn("needs two reports or more", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--compare", "--info", "--schema"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    CONTEXT = json.loads(subprocess.run([ARGS.info, "--json"], capture_output=True, text=True,
                                        check=True).stdout)
    unittest.main(argv=[sys.argv[0], "-v", *rest])
