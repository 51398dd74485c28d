"""Whole runs of the built scenebench: its report, exit status, totals and work.

The expected total and work come from the independent grid_reference program
(one pass's code sum and sine-and-cosine evaluations), times the pass count.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None
PASS_COUNT = None  # and REPORT, STATUS: from the benchmark's facts, given by --facts
REPORT = None
STATUS = None


def wrap32(value):
    return (value + 2**31) % 2**32 - 2**31


def reference_tally():
    out = subprocess.run([ARGS.grid_reference], check=True, capture_output=True, text=True).stdout
    return {key: int(value) for key, value in (line.split() for line in out.splitlines())}


def chosen_kernel():
    """The kernel this build chooses on this processor, as one_pass reports it."""
    out = subprocess.run([ARGS.one_pass], check=True, capture_output=True, text=True).stdout
    return out.split()[0]


def run(env_extra=None, args=(), stdout=subprocess.PIPE):
    env = dict(os.environ)
    for name in list(env):
        if name.startswith(("OMP_", "GOMP_", "KMP_")):
            del env[name]
    env.update(env_extra or {})
    return subprocess.run([ARGS.scenebench, *args], env=env, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=1200)


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tally = reference_tally()
        cls.expected_total = wrap32(PASS_COUNT * cls.tally["pass_sum"])

    def check_report(self, result, runtime_may_warn=False):
        self.assertEqual(result.returncode, 0)
        if runtime_may_warn:
            # LLVM's runtime warns when OMP_THREAD_LIMIT caps its default team.
            self.assertRegex(result.stderr, rb"^(OMP: [^\n]*\n)*$")
        else:
            self.assertEqual(result.stderr, b"")
        match = REPORT.fullmatch(result.stdout)
        self.assertIsNotNone(match, result.stdout)
        elapsed, total = int(match[1]), int(match[2])
        self.assertGreaterEqual(elapsed, 0)
        self.assertEqual(total, self.expected_total)
        return elapsed

    def test_prints_two_exact_lines_with_the_reference_total(self):
        self.check_report(run())

    def test_ignores_its_arguments(self):
        self.check_report(run(args=["--help", "-n", "1", ""]))

    def test_exits_0_silently_when_standard_output_fails(self):
        commands = {
            "full device": 'exec "$0" >/dev/full',
            "closed": 'exec "$0" >&-',
        }
        for name, command in commands.items():
            with self.subTest(stdout=name):
                result = subprocess.run(["sh", "-c", command, ARGS.scenebench],
                                        stderr=subprocess.PIPE, timeout=1200)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")

    def test_exits_0_silently_when_the_pipes_reader_has_gone(self):
        # The program starts with the default action for SIGPIPE (Python's
        # subprocess restores it), which would kill it at its first write.
        for threads in ("1", str(os.cpu_count())):
            with self.subTest(OMP_NUM_THREADS=threads):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    result = run({"OMP_NUM_THREADS": threads}, stdout=writer)
                finally:
                    os.close(writer)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")

    def test_a_team_larger_than_the_machine_can_start_is_refused_in_one_line(self):
        # Under a stack of 512 KiB the program reckons a team of 2,048 threads
        # can start; without a limit of its own, 100,000 would crash libgomp.
        small_stack = ["prlimit", "--stack=524288", ARGS.scenebench]
        cases = [
            ("4000", small_stack, "at most 2048 (the stack's limit"),
            ("100000", small_stack, "at most 2048 (the stack's limit"),
            ("2147483647", [ARGS.scenebench], "more than this machine can start: at most"),
        ]
        for threads, command, limit in cases:
            with self.subTest(OMP_NUM_THREADS=threads):
                env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
                result = subprocess.run(command, env={**env, "OMP_NUM_THREADS": threads},
                                        capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, STATUS["bad_openmp_environment"],
                                 result.stderr)
                self.assertEqual(result.stdout, "", "nothing run")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(
                    f"scenebench: OMP_NUM_THREADS={threads} asks for a team of {threads} "
                    "threads"), result.stderr)
                self.assertIn(limit, result.stderr)

    def test_total_does_not_depend_on_the_thread_team(self):
        settings = [{"OMP_NUM_THREADS": str(n)} for n in (1, 2, 3, 7, 8, 128)]
        settings += [{"OMP_DYNAMIC": "true"}, {"OMP_SCHEDULE": "dynamic,1"},
                     {"OMP_THREAD_LIMIT": "2"}, {"OMP_WAIT_POLICY": "passive"}]
        for setting in settings:
            with self.subTest(**setting):
                self.check_report(run(setting), runtime_may_warn="OMP_THREAD_LIMIT" in setting)


class Work(unittest.TestCase):
    """A run under the probe asks the maths library for the prescribed sines and
    cosines (exactly, with the scalar kernel), all between the two clock
    readings, and prints only after the second reading, flushing once per
    complete line."""

    def test_prescribed_work_between_the_clock_readings(self):
        tally = reference_tally()
        expected = PASS_COUNT * tally["evaluations"]
        with tempfile.TemporaryDirectory() as tmp:
            probe_out = os.path.join(tmp, "probe")
            stdout_path = os.path.join(tmp, "stdout")
            with open(stdout_path, "wb") as stdout:
                result = run({"LD_PRELOAD": ARGS.math_probe, "MATH_PROBE_OUT": probe_out},
                             stdout=stdout)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stderr, b"")
            with open(stdout_path, "rb") as f:
                report = f.read()
            with open(probe_out) as f:
                events = [line.split() for line in f.read().splitlines()]

        def values(fields):
            return {k: int(v) for k, v in (f.split("=") for f in fields[1:])}
        total = values(events[-1])
        self.assertEqual(total["sines"], total["cosines"])
        # The vector kernels may compute a few lanes beyond the prescribed work
        # at the edges of a vector, never fewer.
        self.assertGreaterEqual(total["sines"], expected)
        self.assertLessEqual(total["sines"], expected * 1.01)
        if chosen_kernel().startswith("scalar"):  # one lane: exactly the prescribed work
            self.assertEqual(total["sines"], expected)

        kinds = [e[0] for e in events[:-1]]
        self.assertEqual(kinds[:4], ["clock", "clock", "flush", "flush"])
        first, second = values(events[0]), values(events[1])
        self.assertEqual(first, {"sines": 0, "cosines": 0, "stdout_bytes": 0})
        self.assertEqual(second, {**total, "stdout_bytes": 0})
        line1_end = report.index(b"\n") + 1
        self.assertEqual(values(events[2])["stdout_bytes"], line1_end)
        self.assertEqual(values(events[3])["stdout_bytes"], len(report))
        # The C++ runtime flushes its streams once more at exit, with nothing left.
        for event in events[4:-1]:
            self.assertEqual(event[0], "flush")
            self.assertEqual(values(event)["stdout_bytes"], len(report))
        self.assertIsNotNone(REPORT.fullmatch(report))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenebench", required=True)
    parser.add_argument("--grid-reference", required=True)
    parser.add_argument("--math-probe", required=True)
    parser.add_argument("--one-pass", required=True)
    parser.add_argument("--facts", required=True)
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as facts_file:
        facts = json.load(facts_file)
    PASS_COUNT = facts["pass_count"]
    REPORT = re.compile(facts["report_pattern"].encode())
    STATUS = facts["exit_statuses"]
    unittest.main(argv=[sys.argv[0], "-v", *rest])
