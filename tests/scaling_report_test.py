"""The scaling report against the built scenebench, and against fakes that
misbehave: its files, its checks of the runs, and its handling of bad input."""

import argparse
import csv
import json
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
FILES = ("runs.csv", "summary.md", "speedup.png", "report.json")
FAKE_ID = "0123456789abcdef0123456789abcdef01234567"


def report(*args, env=None):
    return subprocess.run([sys.executable, ARGS.report, *args], capture_output=True, text=True,
                          timeout=1200, env=env)


def write_script(path, script):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def fake_binary(folder, script, companion_id=FAKE_ID):
    """A stand-in for scenebench that carries a build id, with a companion
    scenebench-info that reports companion_id (none if it is None)."""
    path = os.path.join(folder, "fake")
    write_script(path, f"# scenebench-build-id:{FAKE_ID}\n" + script)
    if companion_id is not None:
        context = {"build_id": companion_id, "kernel": "scalar", "processor": "fake",
                   "compiler": "fake"}
        write_script(os.path.join(folder, "scenebench-info"),
                     f"echo '{json.dumps(context)}'\n")
    return path


def schema_errors(value, schema, where="report"):
    """Where value breaks schema: the subset of JSON Schema that the report's
    schema uses (type, const, pattern, minimum, required, properties,
    additionalProperties, items, minItems)."""
    types = {"object": dict, "array": list, "string": str, "number": (int, float),
             "integer": int}
    errors = []
    if "const" in schema and value != schema["const"]:
        errors.append(f"{where}: {value!r} is not {schema['const']!r}")
    expected = types.get(schema.get("type"))
    if expected and (not isinstance(value, expected) or isinstance(value, bool)):
        return errors + [f"{where}: {value!r} is not of type {schema['type']}"]
    if "pattern" in schema and not re.search(schema["pattern"], value):
        errors.append(f"{where}: {value!r} does not match {schema['pattern']}")
    if "minimum" in schema and value < schema["minimum"]:
        errors.append(f"{where}: {value!r} is below {schema['minimum']}")
    if isinstance(value, dict):
        for key in schema.get("required", []):
            if key not in value:
                errors.append(f"{where}: no {key}")
        properties = schema.get("properties", {})
        for key, item in value.items():
            if key in properties:
                errors += schema_errors(item, properties[key], f"{where}.{key}")
            elif schema.get("additionalProperties") is False:
                errors.append(f"{where}: unexpected {key}")
    if isinstance(value, list):
        if len(value) < schema.get("minItems", 0):
            errors.append(f"{where}: fewer than {schema['minItems']} items")
        for i, item in enumerate(value):
            errors += schema_errors(item, schema.get("items", {}), f"{where}[{i}]")
    return errors


class RealRuns(unittest.TestCase):
    def test_one_and_two_threads_once_each(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "report")
            umask = os.umask(0o027)  # inherited by the report
            try:
                result = report("--binary", ARGS.scenebench, "--threads", "1,2", "--repeat", "1",
                                "--out", out)
            finally:
                os.umask(umask)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("threads=2 repetition=1", result.stderr)  # progress

            with open(os.path.join(out, "runs.csv")) as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([(r["threads"], r["repetition"]) for r in rows],
                             [("1", "1"), ("2", "1")])
            self.assertEqual(len({r["total"] for r in rows}), 1)
            self.assertEqual(int(rows[0]["total"]), ARGS.expected_total)
            for r in rows:
                self.assertGreater(float(r["wall_seconds"]), 0.0)

            companion = os.path.join(os.path.dirname(ARGS.scenebench), "scenebench-info")
            context = json.loads(subprocess.run([companion, "--json"], capture_output=True,
                                                check=True).stdout)
            with open(os.path.join(out, "report.json")) as f:
                report_json = json.load(f)
            with open(ARGS.schema) as f:
                self.assertEqual(schema_errors(report_json, json.load(f)), [])
            self.assertEqual(report_json["context"], context)
            self.assertEqual([(r["threads"], r["repetition"], r["total"])
                              for r in report_json["runs"]],
                             [(1, 1, ARGS.expected_total), (2, 1, ARGS.expected_total)])
            self.assertEqual([r["threads"] for r in report_json["summary"]], [1, 2])
            self.assertEqual(report_json["summary"][1]["static_division_bound"], 2.0)

            with open(os.path.join(out, "summary.md")) as f:
                summary = f.read()
            self.assertTrue(summary.startswith("| context | |\n"), "opens with the context")
            self.assertIn(f"| kernel | {context['kernel']} |", summary)
            self.assertIn(f"| build_id | {context['build_id']} |", summary)
            self.assertIn("| 1 | ", summary)
            self.assertIn("| 2 | ", summary)
            self.assertRegex(summary, r"\| 2 \| [0-9.]+ \| [0-9.]+ \| [0-9.]+ \| 2\.00 \|")

            with open(os.path.join(out, "speedup.png"), "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(png[12:16], b"IHDR")
            width, height = struct.unpack(">II", png[16:24])
            self.assertEqual((width, height), (900, 600))
            self.assertGreater(len(png), 10_000, "a plot with lines and labels")
            self.assertEqual(sorted(os.listdir(out)), sorted(FILES), "no temporary files left")
            for name in FILES:
                with self.subTest(file=name):
                    self.assertEqual(stat.S_IMODE(os.stat(os.path.join(out, name)).st_mode),
                                     0o640, "the permissions the umask gives a new file")


class Refusals(unittest.TestCase):
    def assert_refused(self, result, message, out=None):
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(message, result.stderr)
        if out is not None:
            self.assertFalse(os.path.exists(out), "a failed report leaves no folder behind")

    def test_bad_thread_counts(self):
        for bad in ("0", "x", "-2", "1.5", "2,,4", ""):
            with self.subTest(threads=bad):
                self.assert_refused(report("--binary", ARGS.scenebench, "--threads", bad),
                                    "is not a positive integer")

    def test_bad_repeat_count(self):
        self.assert_refused(report("--binary", ARGS.scenebench, "--repeat", "0"),
                            "is not a positive integer")

    def test_missing_binary(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assert_refused(report("--binary", os.path.join(tmp, "nothing")),
                                "no such executable")

    def test_output_folder_that_cannot_be_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            blocker = os.path.join(tmp, "a-file")
            open(blocker, "w").close()
            self.assert_refused(report("--binary", ARGS.scenebench, "--threads", "1",
                                       "--out", os.path.join(blocker, "report")),
                                "cannot be written")

    def test_missing_gnuplot_names_its_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, PATH=tmp)  # a PATH without gnuplot
            self.assert_refused(report("--binary", ARGS.scenebench, "--threads", "1",
                                       "--out", os.path.join(tmp, "report"), env=env),
                                "install the Debian package gnuplot-nox")

    def test_a_binary_without_its_companion(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, 'printf "elapsed: 0 seconds.\\n7\\n"\n', companion_id=None)
            out = os.path.join(tmp, "report")
            result = report("--binary", fake, "--threads", "1", "--repeat", "1", "--out", out)
            self.assert_refused(result, "scenebench-info: not found", out)

    def test_a_companion_of_another_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, 'printf "elapsed: 0 seconds.\\n7\\n"\n',
                               companion_id="f" * 40)
            out = os.path.join(tmp, "report")
            result = report("--binary", fake, "--threads", "1", "--repeat", "1", "--out", out)
            self.assert_refused(result, f"describes build {'f' * 40}, but {fake} is build "
                                        f"{FAKE_ID}", out)

    def test_a_run_that_differs_stops_the_report(self):
        with tempfile.TemporaryDirectory() as tmp:
            # Prints a total that grows with the thread count.
            fake = fake_binary(tmp, 'printf "elapsed: 0 seconds.\\n%s\\n" "$OMP_NUM_THREADS"\n')
            out = os.path.join(tmp, "reports", "today")
            result = report("--binary", fake, "--threads", "1,2", "--repeat", "1", "--out", out)
            self.assert_refused(result, "run threads=2 repetition=1 printed total 2", out)
            self.assertEqual(sorted(os.listdir(tmp)), ["fake", "scenebench-info"],
                             "parents it made go too")

    def test_a_run_that_fails_stops_the_report(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, 'printf "elapsed: 0 seconds.\\n7\\n"; exit 3\n')
            out = os.path.join(tmp, "report")
            os.mkdir(out)  # a folder that was there before stays, as it was
            result = report("--binary", fake, "--threads", "1", "--repeat", "2", "--out", out)
            self.assert_refused(result, "run threads=1 repetition=1 exited with status 3")
            self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--scenebench", required=True)
    parser.add_argument("--expected-total", type=int, required=True)
    parser.add_argument("--schema", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
