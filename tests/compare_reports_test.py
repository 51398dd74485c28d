"""scenebench-compare on small fixture reports whose answer is known: a clearly
faster contender, the same runs twice, too few runs, a difference too small to
matter, a wrong total (told or not), the settings and context keys that differ,
interleaved runs compared round by round, reports of both schemas, many
verdicts at once with and without a correction, a report given twice, and bad
input."""

import argparse
import copy
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

import jsonschema

ARGS = None
CONTEXT = None  # a real context, from the build's scenebench-info


# What versions 3 and 4 of the report add to the context; a report of an older
# version has none of it.
ADDED_IN = {3: ("openmp_environment", "openmp_proc_bind", "openmp_places", "cpu_quota",
                "smt_active", "cpufreq_governor", "cpufreq_boost", "hypervisor"),
            4: ("kernel_maths",)}


def fixture(walls, context=None, total=None, valid=True, interleaved=None, version=4):
    """A report with the wall seconds walls[threads] = [...], one run each."""
    known = CONTEXT["known_total"]
    total = known if total is None else total
    runs = [{"threads": t, "repetition": i + 1, "wall_seconds": w, "total": total,
             "cpu_seconds": w * t, "steal_seconds": 0.0, "other_busy_seconds": 0.0,
             "load_average": 0.1}
            for t, ws in walls.items() for i, w in enumerate(ws)]
    own_context = {**CONTEXT, **(context or {})}
    later = [key for added, keys in ADDED_IN.items() if added > version for key in keys]
    own_context = {k: v for k, v in own_context.items() if k not in later}
    report = {"schema": f"scenebench-scaling-report/{version}", "context": own_context,
              "repeat": max(len(ws) for ws in walls.values()), "total": total,
              "known_total": known, "valid": valid,
              "invalid_because": None if valid else f"total {total} is not the known total {known}",
              "warnings": [], "runs": runs, "summary": []}
    if interleaved:
        report["interleaved"] = {"group": interleaved, "configurations": ["a", "b"]}
    return report


def night(n):
    """A context of its own date, the n-th night: reports alike but for it
    are not the same report."""
    return {"date_utc": f"2026-11-{n + 1:02d}T03:00:00Z"}


def write(folder, name, report):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(report if isinstance(report, str) else json.dumps(report))
    return path


def compare(*args):
    return subprocess.run([sys.executable, ARGS.compare, *args], capture_output=True, text=True,
                          timeout=300)


def rows_of(folder, *arguments):
    """The comparison.json rows of the first contender, written into folder/out."""
    out = os.path.join(folder, "out")
    result = compare(*arguments, "--out", out)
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

    def test_hostile_folder_names_never_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = os.path.join(tmp, "MARKER")
            names = [f"`touch {marker}`", f"$(touch {marker})", "x'; system('touch MARKER'); '",
                     '" . system("touch MARKER") . "', "two\nlines"]
            paths = []
            for n, name in enumerate(names):
                folder = os.path.join(tmp, name.replace("/", "|"))
                os.mkdir(folder)
                paths.append(write(folder, "report.json", fixture({1: SPREAD}, context=night(n))))
            out = os.path.join(tmp, "out `touch MARKER` '")
            result = compare(*paths, "--out", out)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertFalse(os.path.exists(marker), "a command ran")
            self.assertTrue(os.path.isfile(os.path.join(out, "comparison.png")))

    def test_a_series_of_one_machine_says_where_it_changed(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for n in range(24):
                scale = 1.1 if n >= 14 else 1.0
                walls = [w * scale * (1 + 0.002 * ((n * 7) % 5)) for w in SPREAD[:3]]
                report = fixture({1: walls}, context={"date_utc": f"2026-11-{n + 1:02d}T03:00:00Z"})
                os.mkdir(os.path.join(tmp, f"night-{n:02d}"))
                paths.append(write(os.path.join(tmp, f"night-{n:02d}"), "report.json", report))
            result = compare("--series", *paths)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("24 reports, 2026-11-01T03:00:00Z to 2026-11-24T03:00:00Z: 1 "
                          "change(s).", result.stdout)
            (row,) = [line for line in result.stdout.splitlines() if line.startswith("| 1 |")]
            self.assertIn("(night-13) | ", row)
            self.assertIn("(night-14) | ", row)
            flat = compare("--series", *paths[:14])
            self.assertIn("no change.", flat.stdout)
            other = write(tmp, "other.json", fixture({1: SPREAD}, context={"host_name": "other"}))
            cases = [(["--series", paths[0], other], "reads the reports of one machine"),
                     (["--series", paths[0], paths[1], "--out", os.path.join(tmp, "o")],
                      "without --out")]
            for args, message in cases:
                with self.subTest(message=message):
                    result = compare(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(message, result.stderr)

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
            result = compare(a, b)
            self.assertIn("| faster (paired) |", result.stdout)
            self.assertIn("(paired): the runs were interleaved", result.stdout,
                          "says why the ratio differs from the ratio of the medians")
            # The same runs, not known to be interleaved: the drift hides the gain.
            a = write(tmp, "a.json", fixture({1: drift}))
            b = write(tmp, "b.json", fixture({1: [0.97 * d for d in drift]}))
            result, _, rows = rows_of(tempfile.mkdtemp(dir=tmp), a, b)
            self.assertFalse(rows[0]["paired"])
            self.assertEqual(rows[0]["verdict"], "no significant difference")
            self.assertNotIn("(paired)", result.stdout)

    def test_a_difference_within_the_threshold_is_no_practical_difference(self):
        tight = [1.0, 1.0005, 0.9995, 1.001, 0.999, 1.0002, 0.9998]
        with tempfile.TemporaryDirectory() as tmp:
            base = write(tmp, "base.json", fixture({1: tight}))
            cases = [  # contender's ratio, --min-difference, verdict
                (0.997, None, "faster"),
                (0.997, "1", "no practical difference"),
                (1.003, "0.5", "no practical difference"),
                (0.97, "1", "faster"),
                (1.03, "2.5", "slower"),
            ]
            for ratio, threshold, verdict in cases:
                with self.subTest(ratio=ratio, threshold=threshold):
                    contender = write(tmp, "contender.json",
                                      fixture({1: [ratio * w for w in tight]}))
                    options = ["--min-difference", threshold] if threshold else []
                    result, comparison, rows = rows_of(tempfile.mkdtemp(dir=tmp), base, contender,
                                                       *options)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(rows[0]["verdict"], verdict)
                    self.assertEqual(comparison["min_difference_percent"], float(threshold or 0))
            # Where the interval holds 1, the runs cannot tell, whatever the threshold.
            same = write(tmp, "same.json", fixture({1: list(reversed(SPREAD))}))
            _, _, rows = rows_of(tempfile.mkdtemp(dir=tmp),
                                 write(tmp, "s.json", fixture({1: SPREAD})),
                                 same, "--min-difference", "5")
            self.assertEqual(rows[0]["verdict"], "no significant difference")


class WhatIsCompared(unittest.TestCase):
    def test_the_context_difference_lists_exactly_the_keys_that_differ(self):
        with tempfile.TemporaryDirectory() as tmp:
            # The same maths libraries and features, listed in another order, are
            # no difference; the kernels' order is their run-time choice, and is.
            lists = {"maths_libraries": ["libmvec", "libm"], "processor_features": ["sse2", "avx"],
                     "kernels_compiled": ["avx2", "scalar"]}
            a = write(tmp, "a.json", fixture({1: SPREAD}, context=lists))
            b = write(tmp, "b.json", fixture({1: SPREAD}, context={
                "compiler": "icx 2025.0", "openmp_runtime": "libiomp (Intel): /x/libiomp5.so",
                "kernel_maths": "SLEEF 3.6.0: Sleef_sincosd8_u10avx512f, within 1 ulp",
                "build_id": "f" * 40, **{k: v[::-1] for k, v in lists.items()}}))
            result, comparison, _ = rows_of(tmp, a, b)
            self.assertEqual([d["key"] for d in comparison["context_differences"]],
                             ["kernel_maths", "compiler", "openmp_runtime", "build_id",
                              "kernels_compiled"])
            self.assertEqual(comparison["context_differences"][1]["values"],
                             [CONTEXT["compiler"], "icx 2025.0"])
            self.assertIn("| compiler | ", result.stdout)

    def test_the_openmp_settings_that_differ_come_first_each_on_its_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            settings = {"OMP_WAIT_POLICY": "passive", "OMP_PLACES": "cores"}
            a = write(tmp, "a.json", fixture({1: SPREAD}, context={
                "openmp_environment": settings, "openmp_proc_bind": "false"}))
            b = write(tmp, "b.json", fixture({1: SPREAD}, context={
                "openmp_environment": {**settings, "OMP_PROC_BIND": "close"},
                "openmp_proc_bind": "close", "compiler": "gcc 13.1.0"}))
            result, comparison, _ = rows_of(tmp, a, b)
            self.assertEqual([(d["key"], d["values"]) for d in comparison["context_differences"]],
                             [("openmp_environment.OMP_PROC_BIND", [None, "close"]),
                              ("openmp_proc_bind", ["false", "close"]),
                              ("compiler", [CONTEXT["compiler"], "gcc 13.1.0"])])
            self.assertIn("| openmp_environment.OMP_PROC_BIND | (absent) | close |", result.stdout)

    def test_reports_of_either_schema_compare(self):
        with tempfile.TemporaryDirectory() as tmp:
            old = write(tmp, "old.json", fixture({1: SPREAD}, version=2))
            new = write(tmp, "new.json", fixture({1: [0.8 * w for w in SPREAD]}))
            result, comparison, rows = rows_of(tmp, old, new)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(rows[0]["verdict"], "faster")
            self.assertIn("openmp_proc_bind", [d["key"] for d in comparison["context_differences"]],
                          "what the older report did not record is a difference")

    def test_a_wrong_total_is_named_invalid_and_left_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            wrong = write(tmp, "wrong.json", fixture({1: SPREAD}, total=7, valid=False))
            good = write(tmp, "good.json", fixture({1: SPREAD}, context=night(2)))
            result = compare(a, wrong, good)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn(f"INVALID: {wrong}: total 7 is not the known total", result.stderr)
            self.assertIn(f"**INVALID**, left out of the ratios: `{wrong}`", result.stdout)
            self.assertIn("Not compared: an invalid report.", result.stdout)
            self.assertIn("no significant difference", result.stdout, "the valid pair still is")

    def test_a_report_that_claims_to_be_valid_is_checked_run_by_run(self):
        known = CONTEXT["known_total"]
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            lying = fixture({1: SPREAD, 2: SPREAD})
            for run in lying["runs"][-2:]:
                run["total"] = known + 1
            b = write(tmp, "lying.json", lying)
            without = fixture({1: SPREAD})
            without["known_total"] = None
            c = write(tmp, "without.json", without)
            # Its own known total agrees with every run, but is not the benchmark's.
            own = fixture({1: SPREAD}, total=known - 1)
            own["known_total"] = known - 1
            d = write(tmp, "own-known-total.json", own)
            stray = dict(fixture({1: SPREAD}), total=123456)
            e = write(tmp, "stray-total.json", stray)
            result = compare(a, b, c, d, e)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn(f"INVALID: {d}: it names the known total {known - 1}, not the "
                          f"benchmark's {known}", result.stderr)
            self.assertIn(f"INVALID: {e}: its total 123456 is not the known total {known}",
                          result.stderr)
            self.assertIn(f"INVALID: {b}: run threads=2 repetition=6 printed total {known + 1}, "
                          f"not the known total {known}, and 1 more run(s) too", result.stderr)
            self.assertIn(f"INVALID: {c}: it names no known total", result.stderr)
            self.assertEqual(result.stdout.count("Not compared: an invalid report."), 4)

    def test_missing_runs_make_a_report_invalid(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            short = fixture({1: SPREAD})
            short["repeat"] = 9
            b = write(tmp, "b.json", short)
            result = compare(a, b)
            self.assertEqual(result.returncode, 3)
            self.assertIn("missing runs at 1 thread", result.stderr)


class ManyComparisons(unittest.TestCase):
    """A table of many verdicts, and reports given twice."""

    def test_many_verdicts_say_what_chance_gives_and_holm_holds_it(self):
        # 40 reports whose runs come from one distribution: at the 95% level a
        # row or two says faster or slower by chance alone.
        rng = random.Random(20270118)  # a seed that gives four such rows
        with tempfile.TemporaryDirectory() as tmp:
            paths = [write(tmp, f"r{n:02d}.json",
                           fixture({1: [rng.lognormvariate(0, 0.02) for _ in range(7)]},
                                   context={"host_name": f"node{n:02d}"}))
                     for n in range(40)]
            plain = compare(*paths, "--out", os.path.join(tmp, "plain"))
            self.assertEqual(plain.returncode, 0, plain.stderr)
            self.assertRegex(plain.stdout, r"39 verdicts at the 95% level: were nothing "
                             r"different, about 2\.0 of them would say faster or slower by "
                             r"chance alone")
            by_chance = len(re.findall(r"\| (faster|slower) \|", plain.stdout))
            self.assertGreater(by_chance, 0, "the seed gives a false verdict or more")
            with open(os.path.join(tmp, "plain", "comparison.json")) as f:
                self.assertAlmostEqual(json.load(f)["expected_by_chance"], 39 * 0.05)
            holm = compare(*paths, "--correction", "holm", "--out", os.path.join(tmp, "holm"))
            self.assertEqual(holm.returncode, 0, holm.stderr)
            self.assertEqual(re.findall(r"\| (faster|slower) \|", holm.stdout), [])
            self.assertIn("Holm's correction across the table's 39 verdicts", holm.stdout)
            with open(os.path.join(tmp, "holm", "comparison.json")) as f:
                result = json.load(f)
            with open(ARGS.schema) as f:
                jsonschema.validate(result, json.load(f))
            rows = [row for e in result["comparisons"] for row in e["rows"]]
            self.assertTrue(all(row["p_adjusted"] >= row["p_value"] for row in rows))
            self.assertTrue(os.path.isfile(os.path.join(tmp, "holm", "comparison.png")))

    def test_a_real_difference_survives_the_correction(self):
        with tempfile.TemporaryDirectory() as tmp:
            base = write(tmp, "base.json", fixture({1: SPREAD}))
            slower = write(tmp, "slower.json", fixture({1: [w * 1.3 for w in SPREAD]}))
            result = compare(base, slower, "--correction", "holm")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("| slower |", result.stdout)

    def test_junit_a_case_per_row(self):
        from xml.etree import ElementTree
        with tempfile.TemporaryDirectory() as tmp:
            base = write(tmp, "base.json", fixture({1: SPREAD}))
            slower = write(tmp, "slower.json", fixture({1: [w * 1.3 for w in SPREAD]}))
            few = write(tmp, "few.json", fixture({1: SPREAD[:3]}))
            junit = os.path.join(tmp, "comparison.xml")
            result = compare(base, slower, few, "--junit", junit)
            self.assertEqual(result.returncode, 0, result.stderr)
            suites = ElementTree.parse(junit).getroot()
            self.assertEqual((suites.get("tests"), suites.get("failures"),
                              suites.get("skipped")), ("2", "1", "1"))
            cases = {os.path.basename(c.get("name").rsplit(" at ", 1)[0]): c
                     for c in suites.iter("testcase")}
            self.assertIn("slower: ratio 1.300", cases["slower.json"].find("failure").get(
                "message"))
            self.assertIsNotNone(cases["few.json"].find("skipped"), "too few runs")
            again = compare(base, slower, "--junit", junit)
            self.assertEqual(again.returncode, 2, "an existing file without --force")
            self.assertIn("exists; --force replaces it", again.stderr)

    def test_a_report_given_twice_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.json", fixture({1: SPREAD}))
            b = write(tmp, "b.json", fixture({1: SPREAD}, context=night(2)))
            copy_of_a = write(tmp, "copy.json", fixture({1: SPREAD}))
            for arguments in ([a, b, a], [a, b, copy_of_a], ["--series", a, b, copy_of_a]):
                with self.subTest(arguments=arguments):
                    result = compare(*arguments)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertRegex(result.stderr, r"^scenebench-compare: \S+ is the same report "
                                     r"as \S+a.json \(the same bytes\): give each report once\n$")


class MissingTools(unittest.TestCase):
    def test_without_gnuplot_the_comparison_cannot_be_made(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = write(tmp, "good.json", fixture({1: SPREAD}))
            other = write(tmp, "other.json", fixture({1: SPREAD}, context=night(2)))
            out = os.path.join(tmp, "out")
            result = subprocess.run([sys.executable, ARGS.compare, good, other, "--out", out],
                                    capture_output=True, text=True, timeout=300,
                                    env=dict(os.environ, PATH=tmp))
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("gnuplot not found for the plot: install gnuplot-nox", result.stderr)
            self.assertFalse(os.path.exists(out))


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
            result = compare("--bogus")
            self.assertEqual(result.returncode, 2)
            self.assertIn("unrecognized arguments: --bogus", result.stderr,
                          "the option, named first")
            for threshold in ("-1", "x", "100", "nan"):
                with self.subTest(min_difference=threshold):
                    result = compare(good, good, "--min-difference", threshold)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("is not a percentage", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--compare", "--info", "--schema"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    CONTEXT = json.loads(subprocess.run([ARGS.info, "--json"], capture_output=True, text=True,
                                        check=True).stdout)
    unittest.main(argv=[sys.argv[0], "-v", *rest])
