"""scenebench-info as a user runs it: every key present and sane, in text and in
JSON, the kernel the benchmark chooses, and no pass run."""

import argparse
import calendar
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from scenebench_tools.core.text import context_text  # noqa: E402 (the tools' package, found above)

ARGS = None
KEYS = None  # the context's keys, in order (src/info/context_keys.json)
MACHINE_KEYS = None  # facts of the machine, present only where the machine shows them
LIBOMP_PATHS = None  # where Debian puts LLVM's OpenMP runtime (facts.json)


def keys_of(context_keys):
    """The keys expected, in order: every key, and the machine's where present."""
    return [k for k in KEYS if k not in MACHINE_KEYS or k in context_keys]


def info(*args, env_extra=None, **options):
    env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
    env.update(env_extra or {})
    if "stdout" not in options:
        options["capture_output"] = True
    return subprocess.run([ARGS.info, *args], text=True, timeout=60, env=env, **options)


class Info(unittest.TestCase):
    def test_json_has_every_key_and_sane_values(self):
        result = info("--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        context = json.loads(result.stdout)
        self.assertEqual(list(context), keys_of(context))
        self.assertRegex(context["version"], r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertRegex(context["git_commit"], r"^([0-9a-f]{40}|unknown)$")
        self.assertRegex(context["build_id"], r"^[0-9a-f]{40}$")
        self.assertIn("scalar", context["kernels_compiled"])
        self.assertIn(context["kernel"], context["kernels_compiled"])
        self.assertRegex(context["compiler"], r"^(gcc|clang) [0-9]")
        self.assertGreaterEqual(context["cxx_standard"], 202002)
        self.assertEqual(context["fp_contract"], "off")
        self.assertIn("-ffp-contract=off", context["compile_flags"])
        self.assertGreaterEqual(context["openmp_version"], 201511)
        self.assertRegex(context["openmp_runtime"], r"^lib(gomp|omp)")
        self.assertEqual(context["logical_processors"], os.cpu_count())
        self.assertEqual(context["usable_processors"], len(os.sched_getaffinity(0)))
        self.assertGreaterEqual(context["openmp_threads"], 1)
        self.assertTrue(context["processor"])
        self.assertTrue(all(isinstance(f, str) for f in context["processor_features"]))
        self.assertEqual(context["known_total"], ARGS.known_total)
        self.assertEqual(context["host_name"], os.uname().nodename)
        self.assertEqual(context["kernel_release"], f"{os.uname().sysname} {os.uname().release}")
        gathered = time.strptime(context["date_utc"], "%Y-%m-%dT%H:%M:%SZ")
        self.assertLess(abs(calendar.timegm(gathered) - time.time()), 120)

    def test_the_report_schema_lists_the_keys_in_their_order(self):
        with open(ARGS.schema) as f:
            schema_keys = list(json.load(f)["properties"]["context"]["properties"])
        self.assertEqual(schema_keys, KEYS)

    def test_text_says_the_same_as_json(self):
        # As the tools write the JSON's values as text: their formatting is
        # checked against the companion's own here.
        text, js = info(), info("--json")
        self.assertEqual(text.returncode, 0, text.stderr)
        lines = text.stdout.splitlines()
        context = json.loads(js.stdout)
        self.assertEqual([line.split(": ", 1)[0] for line in lines], keys_of(context))
        for line in lines:
            key, value = line.split(": ", 1) if ": " in line else (line[:-1], "")
            expected = context_text(context[key])
            if key == "date_utc":  # two runs, which may straddle a second
                seconds = [calendar.timegm(time.strptime(d, "%Y-%m-%dT%H:%M:%SZ"))
                           for d in (value, expected)]
                self.assertLessEqual(abs(seconds[0] - seconds[1]), 5, key)
                continue
            self.assertEqual(value, expected, key)

    def test_names_the_kernel_the_benchmark_chooses(self):
        chosen = subprocess.run([ARGS.one_pass], capture_output=True, text=True,
                                timeout=600).stdout.split()[0]
        self.assertEqual(json.loads(info("--json").stdout)["kernel"], chosen)

    def test_names_the_build_the_benchmark_binary_is(self):
        with open(ARGS.scenebench, "rb") as f:
            marker = re.search(rb"scenebench-build-id:([0-9a-f]{40})", f.read())
        self.assertIsNotNone(marker)
        self.assertEqual(json.loads(info("--json").stdout)["build_id"], marker[1].decode())

    def test_follows_the_openmp_thread_count_and_its_limit(self):
        for settings, threads in (({"OMP_NUM_THREADS": "3"}, 3),
                                  ({"OMP_THREAD_LIMIT": "1"}, 1),
                                  ({"OMP_NUM_THREADS": "4", "OMP_THREAD_LIMIT": "2"}, 2)):
            with self.subTest(settings=settings):
                context = json.loads(info("--json", env_extra=settings).stdout)
                self.assertEqual(context["openmp_threads"], threads)

    def test_records_the_openmp_settings_verbatim(self):
        settings = {"OMP_PROC_BIND": "close", "OMP_PLACES": "cores", "OMP_WAIT_POLICY": "passive",
                    "GOMP_SPINCOUNT": "1000", "KMP_BLOCKTIME": "0"}
        context = json.loads(info("--json", env_extra=settings).stdout)
        self.assertEqual(context["openmp_environment"], dict(sorted(settings.items())))
        self.assertEqual(context["openmp_proc_bind"], "close")
        self.assertTrue(context["openmp_places"])
        unset = json.loads(info("--json").stdout)
        self.assertEqual(unset["openmp_environment"], {})
        self.assertEqual(unset["openmp_proc_bind"], "false")

    def test_counts_every_processor_the_places_hold_under_binding(self):
        # The runtime binds the initial thread to one place before main runs.
        allowed = os.sched_getaffinity(0)
        for places in ("cores", "threads"):
            with self.subTest(places=places):
                result = info("--json", env_extra={"OMP_PROC_BIND": "true", "OMP_PLACES": places})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout)["usable_processors"], len(allowed))
        if len(allowed) >= 3:
            two = sorted(allowed)[:2]
            result = info("--json", env_extra={"OMP_PROC_BIND": "true", "OMP_PLACES": "cores"},
                          preexec_fn=lambda: os.sched_setaffinity(0, two))
            self.assertEqual(json.loads(result.stdout)["usable_processors"], 2)

    def test_runs_no_pass_and_answers_at_once(self):
        if ARGS.sanitized:
            self.skipTest("a sanitized program's runtime must come first: "
                          "no probe can be preloaded")
        with tempfile.TemporaryDirectory() as tmp:
            probe_out = os.path.join(tmp, "probe")
            start = time.monotonic()
            result = info(env_extra={"LD_PRELOAD": ARGS.math_probe, "MATH_PROBE_OUT": probe_out})
            elapsed = time.monotonic() - start
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(probe_out) as f:
                self.assertEqual(f.read().splitlines()[-1], "total sines=0 cosines=0")
        self.assertLess(elapsed, 1.0)

    def test_counts_the_processors_the_affinity_mask_allows(self):
        first = min(os.sched_getaffinity(0))
        result = info("--json", preexec_fn=lambda: os.sched_setaffinity(0, {first}))
        self.assertEqual(result.returncode, 0, result.stderr)
        context = json.loads(result.stdout)
        self.assertEqual(context["usable_processors"], 1)
        self.assertEqual(context["logical_processors"], os.cpu_count())

    def test_reads_the_cpu_quota_of_its_control_group(self):
        quota_of, why_not = made_cpu_quota_group(200000, 100000)
        if quota_of is None:
            self.skipTest(f"no control group with a CPU quota can be made here: {why_not}")
        try:
            result = info("--json", preexec_fn=lambda: quota_of.join(os.getpid()))
        finally:
            quota_of.remove()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["cpu_quota"], 2.0)

    def test_a_malformed_thread_count_is_told_before_the_runtime_reads_it(self):
        for name, value in (("OMP_NUM_THREADS", "abc"), ("OMP_NUM_THREADS", "4x"),
                            ("OMP_NUM_THREADS", ""), ("OMP_THREAD_LIMIT", "-3")):
            with self.subTest(name=name, value=value):
                result = info(env_extra={name: value})
                self.assertEqual(result.returncode, 4, result.stderr)
                self.assertEqual(result.stdout, "")
                # libgomp reads the environment as it loads and warns first.
                told = [line for line in result.stderr.splitlines()
                        if line.startswith("scenebench-info: ")]
                self.assertEqual(len(told), 1, result.stderr)
                self.assertTrue(told[0].startswith(f'scenebench-info: {name}="{value}" is not'))
                self.assertNotIn("Assertion", result.stderr)
        result = info(env_extra={"OMP_NUM_THREADS": "4,2", "OMP_THREAD_LIMIT": " 8 "})
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_names_llvms_runtime_standing_in_for_gccs(self):
        # A GCC build run against LLVM's libomp through a link that bears
        # libgomp's name, as people compare the two runtimes.
        runtime = json.loads(info("--json").stdout)["openmp_runtime"]
        if not runtime.startswith("libgomp (GCC): "):
            self.skipTest(f"the companion does not load libgomp: {runtime}")

        def elf_kind(path):  # class, byte order and machine: what the loader matches
            with open(path, "rb") as f:
                header = f.read(20)
            return header[4:6] + header[18:20]

        libomp = next((path for path in LIBOMP_PATHS
                       if os.path.exists(path) and elf_kind(path) == elf_kind(ARGS.info)),
                      None)
        if libomp is None:
            self.skipTest("LLVM's libomp for this build's processor is not installed "
                          "(Debian: libomp-dev)")
        with tempfile.TemporaryDirectory() as tmp:
            os.symlink(libomp, os.path.join(tmp, "libgomp.so.1"))
            result = info("--json", env_extra={"LD_LIBRARY_PATH": tmp})
        self.assertEqual(result.returncode, 0, result.stderr)
        runtime = json.loads(result.stdout)["openmp_runtime"]
        self.assertTrue(runtime.startswith(
            f"libomp (LLVM) via libgomp.so.1: {tmp}/libgomp.so.1 -> "), runtime)
        self.assertTrue(runtime.endswith("/libomp.so.5"), runtime)

    def test_help_and_version_on_standard_output(self):
        for option, expected in (("--help", "Usage: scenebench-info [--json]"),
                                 ("--version", "scenebench-info ")):
            with self.subTest(option=option):
                result = info(option)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(expected), result.stdout)
                self.assertEqual(result.stderr, "")
        build_id = json.loads(info("--json").stdout)["build_id"]
        self.assertIn(build_id, info("--version").stdout)

    def test_refuses_unknown_arguments_naming_them(self):
        for args, named in ((["--bogus"], "--bogus"), (["--json", "x"], "x"), (["-j"], "-j")):
            with self.subTest(args=args):
                result = info(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertIn(f"unrecognized argument '{named}'", result.stderr)
                self.assertIn("--help", result.stderr)

    def test_a_failed_write_is_said_in_one_line(self):
        with open("/dev/full", "w") as full:
            result = info(stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "scenebench-info: write error: No space left on device\n")
        # A pipe whose reader has gone: a failed write too, not the end by
        # SIGPIPE (the program starts with its default action, as Python's
        # subprocess leaves it).
        reader, writer = os.pipe()
        os.close(reader)
        try:
            result = info(stdout=writer, stderr=subprocess.PIPE)
        finally:
            os.close(writer)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "scenebench-info: write error: Broken pipe\n")


class CpuQuotaGroup:
    """A control group of this machine's with a CPU quota, which a process joins."""

    def __init__(self, folder, procs):
        self.folder, self.procs = folder, procs

    def join(self, pid):
        with open(self.procs, "w") as f:
            f.write(str(pid))

    def remove(self):
        os.rmdir(self.folder)  # the process that joined it has ended


def made_cpu_quota_group(quota, period):
    """A new group with quota over period, as a child of the cpu controller's
    hierarchy (cgroup v1) or of the unified one (v2); (None, why) where none
    can be made, as without root or in a container."""
    mounts = {}
    try:
        with open("/proc/self/mountinfo") as f:
            for line in f:
                before, _, after = line.partition(" - ")
                fstype, _, options = (after.split() + ["", "", ""])[:3]
                if fstype == "cgroup" and "cpu" in options.split(","):
                    mounts["v1"] = before.split()[4]
                elif fstype == "cgroup2":
                    mounts["v2"] = before.split()[4]
    except OSError as error:
        return None, f"/proc/self/mountinfo: {error.strerror}"
    if not mounts:
        return None, "no cpu controller is mounted"
    folder = os.path.join(mounts.get("v1", mounts.get("v2")), f"scenebench-info-test-{os.getpid()}")
    try:
        os.mkdir(folder)
    except OSError as error:
        return None, f"{folder}: {error.strerror}"
    try:
        if "v1" in mounts:
            for name, value in (("cpu.cfs_period_us", period), ("cpu.cfs_quota_us", quota)):
                with open(os.path.join(folder, name), "w") as f:
                    f.write(str(value))
        else:
            with open(os.path.join(folder, "cpu.max"), "w") as f:
                f.write(f"{quota} {period}")
    except OSError as error:
        os.rmdir(folder)
        return None, f"{folder}: the quota cannot be set: {error.strerror}"
    return CpuQuotaGroup(folder, os.path.join(folder, "cgroup.procs")), None


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--info", "--scenebench", "--one-pass", "--math-probe", "--schema",
                   "--context-keys", "--facts"):
        parser.add_argument(option, required=True)
    parser.add_argument("--known-total", type=int, required=True)
    parser.add_argument("--sanitized", action="store_true")
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.context_keys) as f:
        context_keys = json.load(f)
    KEYS, MACHINE_KEYS = context_keys["keys"], set(context_keys["machine_state"])
    with open(ARGS.facts) as f:
        LIBOMP_PATHS = json.load(f)["libomp_paths"]
    unittest.main(argv=[sys.argv[0], "-v", *rest])
