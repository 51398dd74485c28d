"""The scaling report against the built scenebench, and against fakes that
misbehave: its files, its checks of the runs, and its handling of bad input."""

import argparse
import contextlib
import csv
import errno
import importlib.util
import io
import json
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

ARGS = None
FILES = ("runs.csv", "summary.md", "speedup.png", "report.json")
FAKE_ID = "0123456789abcdef0123456789abcdef01234567"


def report(*args, env=None, **options):
    return subprocess.run([sys.executable, ARGS.report, *args], capture_output=True, text=True,
                          timeout=1200, env=env, **options)


def load_report_module():
    found = importlib.util.spec_from_file_location("scaling_report", ARGS.report)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def write_script(path, script):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


# What a fake run that does its work prints: its report, with the fake's known total.
GOOD_RUN = 'printf "elapsed: 0 seconds.\\n7\\n"\n'


def spreading_run(counter):
    """A fake good run of which every other one sleeps 0.3 s longer, counting
    its runs in the file counter."""
    return (f'n=$(cat "{counter}" 2>/dev/null || echo 0); echo $((n + 1)) > "{counter}"; '
            'if [ $((n % 2)) = 1 ]; then sleep 0.3; fi; ' + GOOD_RUN)


def fake_binary(folder, script, companion_id=FAKE_ID, known_total=7, context_extra=None):
    """A stand-in for scenebench that carries a build id, with a companion
    scenebench-info that reports companion_id (none if it is None), the known
    total, and context_extra."""
    path = os.path.join(folder, "fake")
    write_script(path, f"# scenebench-build-id:{FAKE_ID}\n" + script)
    if companion_id is not None:
        context = {"build_id": companion_id, "kernel": "scalar", "processor": "fake",
                   "compiler": "fake", "known_total": known_total, **(context_extra or {})}
        # In a quoted here-document, which the shell leaves as it is: one line of JSON.
        write_script(os.path.join(folder, "scenebench-info"),
                     f"cat <<'END'\n{json.dumps(context)}\nEND\n")
    return path


def assert_valid_report(report_json):
    with open(ARGS.schema) as f:
        jsonschema.validate(report_json, json.load(f))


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
            assert_valid_report(report_json)

            def without_date(c):
                return {k: v for k, v in c.items() if k != "date_utc"}
            self.assertEqual(without_date(report_json["context"]), without_date(context))
            self.assertTrue(report_json["valid"])
            self.assertEqual(report_json["known_total"], ARGS.expected_total)
            for run in report_json["runs"]:
                self.assertGreater(run["cpu_seconds"], 0.0)
                self.assertGreaterEqual(run["other_busy_seconds"], 0.0)
                self.assertGreaterEqual(run["steal_seconds"], 0.0)
            self.assertEqual([(r["threads"], r["repetition"], r["total"])
                              for r in report_json["runs"]],
                             [(1, 1, ARGS.expected_total), (2, 1, ARGS.expected_total)])
            self.assertEqual([r["threads"] for r in report_json["summary"]], [1, 2])
            self.assertEqual(report_json["summary"][1]["static_division_bound"], 2.0)

            with open(os.path.join(out, "summary.md")) as f:
                summary = f.read()
            self.assertTrue(summary.startswith("| context | |\n"), "opens with the context")
            self.assertIn(f"total {ARGS.expected_total} in every run, the known total", summary)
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
    def assert_refused(self, result, message, out=None, status=None):
        self.assertNotEqual(result.returncode, 0)
        if status is not None:
            self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr)
        if out is not None:
            self.assertFalse(os.path.exists(out), "a failed report leaves no folder behind")

    def test_bad_arguments_exit_with_status_2(self):
        cases = [(["--threads", bad], "is not a positive integer")
                 for bad in ("0", "x", "-2", "1.5", "2,,4", "")]
        cases += [(["--repeat", "0"], "is not a positive integer"),
                  (["--repeat", "x"], "is not a positive integer"),
                  (["--warmup", "-1"], "is not a whole number"),
                  (["--bogus"], "unrecognized arguments")]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_refused(report("--binary", ARGS.scenebench, *args), message,
                                    status=2)

    def test_missing_binary(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assert_refused(report("--binary", os.path.join(tmp, "nothing")),
                                "no such executable", status=2)

    def test_output_folder_that_is_or_lies_below_a_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            blocker = os.path.join(tmp, "a-file")
            open(blocker, "w").close()
            for out in (blocker, os.path.join(blocker, "report")):
                with self.subTest(out=out):
                    self.assert_refused(report("--binary", ARGS.scenebench, "--threads", "1",
                                               "--out", out),
                                        f"output folder {out} cannot be made: {blocker} is a "
                                        f"file, not a folder")

    def test_output_folder_that_cannot_be_written(self):
        if os.geteuid() == 0:
            self.skipTest("root writes into any folder")
        with tempfile.TemporaryDirectory() as tmp:
            locked = os.path.join(tmp, "locked")
            os.mkdir(locked, 0o500)
            self.assert_refused(report("--binary", ARGS.scenebench, "--threads", "1",
                                       "--out", os.path.join(locked, "report")),
                                "cannot be written")

    def test_missing_gnuplot_names_its_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, PATH=tmp)  # a PATH without gnuplot
            self.assert_refused(report("--binary", ARGS.scenebench, "--threads", "1",
                                       "--out", os.path.join(tmp, "report"), env=env),
                                "install the Debian package gnuplot-nox")

    def test_a_binary_without_its_own_companion(self):
        cases = [(None, "scenebench-info: not found"),
                 ("f" * 40, f"describes build {'f' * 40}, but {{fake}} is build {FAKE_ID}")]
        for companion_id, refusal in cases:
            with self.subTest(companion_id=companion_id), tempfile.TemporaryDirectory() as tmp:
                fake = fake_binary(tmp, GOOD_RUN, companion_id=companion_id)
                out = os.path.join(tmp, "report")
                result = report("--binary", fake, "--threads", "1", "--repeat", "1", "--out", out)
                self.assert_refused(result, refusal.format(fake=fake), out)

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


class Validation(unittest.TestCase):
    def test_hostile_text_in_the_title_and_the_context_never_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = os.path.join(tmp, "MARKER")
            hostile = [f"`touch {marker}`", f"$(touch {marker})",
                       f"x'; system('touch {marker}'); '", f'" . system("touch {marker}") . "',
                       "@name \\ two\nlines <script>"]
            fake = fake_binary(tmp, GOOD_RUN, context_extra={
                "processor": hostile[0], "kernel": hostile[1], "compiler": hostile[2]})
            for title in hostile:
                with self.subTest(title=title):
                    out = os.path.join(tmp, "report")
                    result = report("--binary", fake, "--threads", "1,2", "--repeat", "1",
                                    "--out", out, "--title", title, "--force")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertFalse(os.path.exists(marker), "a command ran")
                    self.assertGreater(os.path.getsize(os.path.join(out, "speedup.png")), 1000)

    def test_a_wrong_total_is_written_invalid_and_never_as_a_timing(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, GOOD_RUN,
                               known_total=ARGS.expected_total)
            out = os.path.join(tmp, "report")
            result = report("--binary", fake, "--threads", "1,2", "--repeat", "2", "--out", out)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn(f"INVALID: total 7 is not the known total {ARGS.expected_total}",
                          result.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["report.json", "runs.csv", "summary.md"],
                             "no plot of an invalid report")
            with open(os.path.join(out, "report.json")) as f:
                report_json = json.load(f)
            self.assertFalse(report_json["valid"])
            self.assertEqual(report_json["summary"], [])
            self.assertEqual(len(report_json["runs"]), 4)
            with open(os.path.join(out, "summary.md")) as f:
                summary = f.read()
            self.assertIn(f"**INVALID**: total 7 is not the known total {ARGS.expected_total}",
                          summary)
            self.assertNotIn("median wall", summary)

    def test_a_build_that_names_no_known_total_is_not_validated(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, GOOD_RUN, known_total=None)
            result = report("--binary", fake, "--threads", "1", "--repeat", "1", "--out",
                            os.path.join(tmp, "report"))
            self.assertEqual(result.returncode, 3)
            self.assertIn("names no known total", result.stderr)


class Quietness(unittest.TestCase):
    def test_runs_that_spread_are_warned_of(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, spreading_run(os.path.join(tmp, "count")))
            out = os.path.join(tmp, "report")
            result = report("--binary", fake, "--threads", "1", "--repeat", "3", "--warmup",
                            "1", "--out", out)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(out, "report.json")) as f:
                report_json = json.load(f)
            self.assertEqual(len(report_json["runs"]), 3, "the warm-up run is not recorded")
            self.assertTrue(any("the runs spread by" in w for w in report_json["warnings"]),
                            report_json["warnings"])
            with open(os.path.join(out, "summary.md")) as f:
                self.assertIn("may be unstable; try --repeat", f.read())

    def test_spread_without_binding_suggests_one(self):
        with tempfile.TemporaryDirectory() as tmp:
            script = spreading_run(os.path.join(tmp, "count"))
            for context, suggested in (({"openmp_proc_bind": "false",
                                         "openmp_environment": {}}, True),
                                       ({"openmp_proc_bind": "close",
                                         "openmp_environment": {"OMP_PROC_BIND": "close"}}, False)):
                with self.subTest(context=context):
                    os.makedirs(os.path.join(tmp, "bin"), exist_ok=True)
                    fake = fake_binary(os.path.join(tmp, "bin"), script, context_extra=context)
                    out = os.path.join(tmp, "report")
                    result = report("--binary", fake, "--threads", "1,2", "--repeat", "3",
                                    "--out", out, "--force")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(os.path.join(out, "report.json")) as f:
                        warnings = json.load(f)["warnings"]
                    spread = [w for w in warnings if w.startswith("threads=2: the runs spread")]
                    self.assertEqual(len(spread), 1, warnings)
                    self.assertEqual("OMP_PROC_BIND=close OMP_PLACES=cores" in spread[0],
                                     suggested, spread[0])
                    self.assertFalse(any("OMP_PROC_BIND" in w for w in warnings
                                         if w.startswith("threads=1:")), "one thread binds nothing")


class Settings(unittest.TestCase):
    def test_the_callers_openmp_settings_reach_every_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            seen = os.path.join(tmp, "seen")
            fake = fake_binary(tmp, 'echo "$OMP_NUM_THREADS $OMP_PROC_BIND $OMP_PLACES" '
                                    f'>> "{seen}"; printf "elapsed: 0 seconds.\\n7\\n"\n')
            env = dict(os.environ, OMP_NUM_THREADS="9", OMP_PROC_BIND="true", OMP_PLACES="{0}")
            result = report("--binary", fake, "--threads", "1,2", "--repeat", "1", "--warmup", "1",
                            "--out", os.path.join(tmp, "report"), env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("[warm-up 1/1] threads=2", result.stderr)
            with open(seen) as f:
                self.assertEqual(f.read().splitlines(), ["1 true {0}"] * 2 + ["2 true {0}"] * 2)

    def test_the_report_records_the_settings_the_companion_saw(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "report")
            env = dict(os.environ, OMP_NUM_THREADS="9", OMP_WAIT_POLICY="passive")
            result = report("--binary", ARGS.scenebench, "--threads", "1", "--repeat", "1",
                            "--out", out, env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(out, "report.json")) as f:
                report_json = json.load(f)
            assert_valid_report(report_json)
            with open(ARGS.schema) as f:
                newest = json.load(f)["properties"]["schema"]["enum"][-1]
            self.assertEqual(report_json["schema"], newest)
            settings = report_json["context"]["openmp_environment"]
            self.assertEqual(settings.get("OMP_WAIT_POLICY"), "passive")
            self.assertNotIn("OMP_NUM_THREADS", settings, "each run sets its own")
            with open(os.path.join(out, "summary.md")) as f:
                self.assertIn("| openmp_environment | OMP_WAIT_POLICY=passive", f.read())


class ExistingReports(unittest.TestCase):
    def test_an_existing_report_is_kept_unless_forced(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, GOOD_RUN)
            out = os.path.join(tmp, "report")
            os.mkdir(out)
            with open(os.path.join(out, "summary.md"), "w") as f:
                f.write("an earlier report\n")
            result = report("--binary", fake, "--threads", "1", "--repeat", "1", "--out", out)
            self.assertEqual(result.returncode, 2)
            self.assertIn(f"{out} already holds a report (summary.md); pass --force",
                          result.stderr)
            with open(os.path.join(out, "summary.md")) as f:
                self.assertEqual(f.read(), "an earlier report\n")

            result = report("--binary", fake, "--threads", "1", "--repeat", "1", "--out", out,
                            "--force")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(out)), sorted(FILES))
            with open(os.path.join(out, "summary.md")) as f:
                self.assertIn("total 7 in every run", f.read())

    def test_a_link_is_written_through_and_a_pipe_directly(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, GOOD_RUN)
            out, elsewhere = os.path.join(tmp, "report"), os.path.join(tmp, "kept")
            os.mkdir(out)
            os.mkdir(elsewhere)
            with open(os.path.join(elsewhere, "summary.md"), "w") as f:
                f.write("an earlier report\n")
            os.symlink(os.path.join(elsewhere, "summary.md"), os.path.join(out, "summary.md"))
            fifo = os.path.join(out, "runs.csv")
            os.mkfifo(fifo)
            reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE, text=True)
            result = report("--binary", fake, "--threads", "1", "--repeat", "1", "--out", out,
                            "--force")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("threads,repetition", reader.communicate(timeout=60)[0])
            self.assertTrue(os.path.islink(os.path.join(out, "summary.md")))
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the pipe stays a pipe")
            with open(os.path.join(elsewhere, "summary.md")) as f:
                self.assertIn("total 7 in every run", f.read(), "the link's target replaced")
            self.assertEqual(os.listdir(elsewhere), ["summary.md"], "no temporary file left")


class FailuresLeaveNothing(unittest.TestCase):
    """Interrupted or failed part-way, a report leaves none of its files and no
    folder it made, says so in one line, and exits with the conventional status."""

    def test_interrupted_by_a_signal_during_a_run(self):
        for signum, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=signum.name), tempfile.TemporaryDirectory() as tmp:
                started = os.path.join(tmp, "started")
                fake = fake_binary(tmp, f'touch "{started}"; exec sleep 60\n')
                out = os.path.join(tmp, "reports", "today")
                process = subprocess.Popen(
                    [sys.executable, ARGS.report, "--binary", fake, "--threads", "1",
                     "--repeat", "1", "--out", out],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 30
                while not os.path.exists(started) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertTrue(os.path.exists(started), "the run started")
                process.send_signal(signum)
                stdout, stderr = process.communicate(timeout=30)
                self.assertEqual(process.returncode, status, stderr)
                self.assertEqual(stderr.splitlines()[-1],
                                 f"scenebench-scaling-report: interrupted ({signum.name}); "
                                 "no report written")
                self.assertNotIn("Traceback", stderr)
                self.assertEqual(stdout, "")
                self.assertEqual(sorted(os.listdir(tmp)), ["fake", "scenebench-info", "started"],
                                 "the folders it made go too")

    def test_a_write_that_fails_on_the_third_file(self):
        module = load_report_module()
        files = sys.modules["scenebench_tools.core.files"]  # where the report's files are written
        real_stage_file, staged = files.stage_file, []

        def failing_on_the_third(folder, name, data):
            staged.append(name)
            if len(staged) == 3:
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            return real_stage_file(folder, name, data)

        files.stage_file = failing_on_the_third
        self.addCleanup(setattr, files, "stage_file", real_stage_file)
        with tempfile.TemporaryDirectory() as tmp:
            fake = fake_binary(tmp, GOOD_RUN)
            for made_by_the_report in (True, False):
                staged.clear()
                out = os.path.join(tmp, "report")
                if not made_by_the_report:
                    os.mkdir(out)
                with self.subTest(made_by_the_report=made_by_the_report):
                    stderr = io.StringIO()
                    with contextlib.redirect_stderr(stderr), \
                            contextlib.redirect_stdout(io.StringIO()):
                        status = module.main(["--binary", fake, "--threads", "1", "--repeat",
                                              "1", "--out", out])
                    self.assertEqual(status, 1)
                    self.assertEqual(len(staged), 3)
                    self.assertIn("cannot be written: No space left on device",
                                  stderr.getvalue())
                    if made_by_the_report:
                        self.assertFalse(os.path.exists(out))
                    else:
                        self.assertEqual(os.listdir(out), [], "no file of the report, no temporary")
                        os.rmdir(out)


class Matrix(unittest.TestCase):
    """The build matrix's own handling: its arguments, where it builds, and an
    interruption, without running it to the end (that builds every configuration)."""

    def matrix(self, *args):
        return [sys.executable, os.path.join(os.path.dirname(ARGS.report), "build_matrix.py"),
                *args]

    def test_bad_arguments_exit_with_status_2(self):
        for args in (["--threads", "0"], ["--configurations", "gcc,bogus"], ["--repeat", "x"]):
            with self.subTest(args=args):
                result = subprocess.run(self.matrix(*args), capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_says_where_it_builds_and_ends_in_one_line_on_ctrl_c(self):
        with tempfile.TemporaryDirectory() as tmp:
            builds = os.path.join(tmp, "elsewhere", "builds")
            process = subprocess.Popen(
                self.matrix("--configurations", "gcc,scalar", "--builds", builds,
                            "--out", os.path.join(tmp, "results")),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            first = process.stderr.readline()
            process.send_signal(signal.SIGINT)
            _, rest = process.communicate(timeout=60)
            self.assertEqual(first, f"build_matrix.py: gcc: building in {builds}/gcc\n")
            self.assertEqual(process.returncode, 130, rest)
            self.assertEqual(rest.splitlines()[-1:],
                             ["build_matrix.py: interrupted (SIGINT); no report written"])
            self.assertNotIn("Traceback", rest)
            self.assertFalse(os.path.exists(os.path.join(tmp, "results")))


class Processors(unittest.TestCase):
    def default_thread_counts(self, tmp, context_extra=None, **options):
        """The thread counts a report of a good fake run takes by default, and
        its folder."""
        fake = fake_binary(tmp, GOOD_RUN, context_extra=context_extra)
        out = os.path.join(tmp, "report")
        result = report("--binary", fake, "--repeat", "1", "--out", out, **options)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "runs.csv")) as f:
            return [r["threads"] for r in csv.DictReader(f)], out

    def test_default_thread_counts_follow_the_affinity_mask(self):
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < 3:
            self.skipTest("needs three processors to restrict the mask to two")
        with tempfile.TemporaryDirectory() as tmp:
            threads, _ = self.default_thread_counts(
                tmp, preexec_fn=lambda: os.sched_setaffinity(0, usable[:2]))
            self.assertEqual(threads, ["1", "2"])

    def test_default_thread_counts_are_the_contexts_usable_processors(self):
        # The companion counts the processors of the places where the runtime
        # binds threads; the report takes its count, not one of its own.
        with tempfile.TemporaryDirectory() as tmp:
            threads, _ = self.default_thread_counts(tmp, {"usable_processors": 3})
            self.assertEqual(threads, ["1", "2", "3"])

    def test_default_thread_counts_stop_at_the_cpu_quota(self):
        usable = len(os.sched_getaffinity(0))
        if usable < 3:
            self.skipTest("needs three processors for a quota below them")
        with tempfile.TemporaryDirectory() as tmp:
            threads, out = self.default_thread_counts(tmp, {"cpu_quota": 1.5})
            self.assertEqual(threads, ["1", "2"])
            with open(os.path.join(out, "report.json")) as f:
                warnings = json.load(f)["warnings"]
            self.assertEqual([w for w in warnings if "CPU quota" in w],
                             ["threads=2: more threads than the CPU quota of 1.5 processors that "
                              "this container allows: the runs are throttled, not run side by "
                              "side; compare thread counts up to 2"])

    def test_a_binary_reached_through_a_link(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            os.mkdir(build)
            fake = fake_binary(build, GOOD_RUN)
            link = os.path.join(tmp, "scenebench")
            os.symlink(fake, link)
            result = report("--binary", link, "--threads", "1", "--repeat", "1",
                            "--out", os.path.join(tmp, "report"))
            self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--scenebench", required=True)
    parser.add_argument("--expected-total", type=int, required=True)
    parser.add_argument("--schema", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
