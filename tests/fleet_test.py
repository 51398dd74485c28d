"""scenebench-mpi under a real MPI (Open MPI), ranks on this one host: the
gathered table and JSON, the checks of the totals, a rank that dies, the work
of a rank, and the program started without mpirun."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

ARGS = None
PASS_COUNT = None  # and KNOWN_TOTAL: from the benchmark's facts, given by --facts
KNOWN_TOTAL = None
ROW = re.compile(r"^ +([0-9]+)  (\S+) +([0-9]+)  (\S+) +([0-9.]+) +([0-9.]+|-)  (.*)$", re.M)


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_", "KMP_"))}
    env.update({"OMP_NUM_THREADS": "2", **extra})
    if os.geteuid() == 0:  # CI runs as root, which Open MPI refuses unless told
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    return env


def mpirun(program, ranks, *args, env=None, exported=(), timeout=600):
    command = [ARGS.mpiexec, "--oversubscribe", "--bind-to", "none", "-n", str(ranks),
               "-x", "OMP_NUM_THREADS"]
    for name in exported:
        command += ["-x", name]
    return subprocess.run(command + [program, *args], capture_output=True, text=True,
                          timeout=timeout, env=env or environment())


def reference_tally():
    out = subprocess.run([ARGS.grid_reference], check=True, capture_output=True, text=True).stdout
    return {key: int(value) for key, value in (line.split() for line in out.splitlines())}


class Fleet(unittest.TestCase):
    def test_three_ranks_gathered_checked_and_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "fleet.json")
            result = mpirun(ARGS.fleet, 3, "--repeat", "2", "--json", path)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            rows = ROW.findall(result.stdout)
            self.assertEqual([int(r[0]) for r in rows], [0, 1, 2], result.stdout)
            for rank, host, threads, kernel, median, ratio, verdict in rows:
                self.assertEqual(int(threads), 2)
                self.assertIn(verdict, ("ok", "SLOW"))
            self.assertIn(f"every total is {KNOWN_TOTAL}", result.stdout)
            self.assertRegex(result.stdout, r"fleet: median [0-9.]+ s, fastest [0-9.]+ s \(rank")
            with open(path) as f:
                report = json.load(f)
            with open(ARGS.schema) as f:
                jsonschema.validate(report, json.load(f))
            self.assertTrue(report["every_total_right"])
            self.assertEqual([r["rank"] for r in report["ranks"]], [0, 1, 2])
            for r in report["ranks"]:
                self.assertEqual(r["totals"], [KNOWN_TOTAL] * 2)
                self.assertEqual(len(r["wall_seconds"]), 2)
            host = report["ranks"][0]["host"]
            self.assertEqual(list(report["nodes"]), [host], "one context per host")
            self.assertEqual(report["nodes"][host]["kernel"], report["ranks"][0]["kernel"])
            self.assertEqual(os.listdir(tmp), ["fleet.json"], "no temporary file left")

    def test_a_wrong_total_is_named_and_fails_the_job(self):
        result = mpirun(ARGS.fixture, 3, env=environment(FLEET_FIXTURE_WRONG_RANK="1"),
                        exported=["FLEET_FIXTURE_WRONG_RANK"])
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        verdicts = {int(r[0]): r[6] for r in ROW.findall(result.stdout)}
        self.assertEqual(verdicts[1], f"WRONG TOTAL {KNOWN_TOTAL + 1}")
        self.assertNotIn("WRONG", verdicts[0] + verdicts[2])
        self.assertIn(f"WRONG TOTAL (not {KNOWN_TOTAL}) on rank(s): 1 (", result.stdout)

    def test_a_rank_that_dies_ends_the_job_in_bounded_time(self):
        start = time.monotonic()
        result = mpirun(ARGS.fixture, 3, env=environment(FLEET_FIXTURE_DIE_RANK="1"),
                        exported=["FLEET_FIXTURE_DIE_RANK"], timeout=300)
        self.assertNotEqual(result.returncode, 0)
        self.assertLess(time.monotonic() - start, 120)
        self.assertIn("signal 9", result.stdout + result.stderr, "MPI names the rank that died")
        self.assertNotIn("every total is", result.stdout)

    def test_a_rank_does_the_prescribed_work(self):
        expected = PASS_COUNT * reference_tally()["evaluations"]
        with tempfile.TemporaryDirectory() as tmp:
            probe_out = os.path.join(tmp, "probe")
            env = environment(LD_PRELOAD=ARGS.math_probe, MATH_PROBE_OUT=probe_out)
            # Exported to the rank only: mpirun itself runs no probe.
            command = [ARGS.mpiexec, "-n", "1", "-x", "OMP_NUM_THREADS", "-x",
                       f"LD_PRELOAD={ARGS.math_probe}", "-x", f"MATH_PROBE_OUT={probe_out}",
                       ARGS.fleet]
            env.pop("LD_PRELOAD")
            result = subprocess.run(command, capture_output=True, text=True, timeout=600, env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(probe_out) as f:
                last = f.read().splitlines()[-1]
        counts = dict(field.split("=") for field in last.split()[1:])
        sines, cosines = int(counts["sines"]), int(counts["cosines"])
        self.assertEqual(sines, cosines)
        self.assertGreaterEqual(sines, expected)
        self.assertLessEqual(sines, expected * 1.01)
        kernel = ROW.findall(result.stdout)[0][3]
        if kernel.startswith("scalar"):
            self.assertEqual(sines, expected)

    def test_started_without_mpirun_it_is_a_fleet_of_one(self):
        result = subprocess.run([ARGS.fleet], capture_output=True, text=True, timeout=600,
                                env=environment())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([int(r[0]) for r in ROW.findall(result.stdout)], [0])
        self.assertIn(f"every total is {KNOWN_TOTAL}", result.stdout)

    def test_arguments(self):
        cases = [(["--repeat", "0"], 2, "--repeat takes a whole number"),
                 (["--slow-threshold", "x"], 2, "--slow-threshold takes a percentage"),
                 (["--json"], 2, "--json takes a file name"),
                 (["--bogus"], 2, "unrecognized argument '--bogus'"),
                 (["--help"], 0, "Usage: mpirun [MPI options] scenebench-mpi"),
                 (["--json", "/nonexistent-folder/fleet.json"], 1, "cannot be written")]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([ARGS.fleet, *args], capture_output=True, text=True,
                                        timeout=600, env=environment())
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(message, result.stdout + result.stderr)
        result = subprocess.run([ARGS.fleet], capture_output=True, text=True, timeout=600,
                                env=environment(OMP_NUM_THREADS="abc"))
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn('OMP_NUM_THREADS="abc" is not', result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--fleet", "--fixture", "--mpiexec", "--grid-reference", "--math-probe",
                   "--schema"):
        parser.add_argument(option, required=True)
    parser.add_argument("--facts", required=True)
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as facts_file:
        facts = json.load(facts_file)
    PASS_COUNT, KNOWN_TOTAL = facts["pass_count"], facts["known_total"]
    unittest.main(argv=[sys.argv[0], "-v", *rest])
