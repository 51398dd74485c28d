"""scenebench-mpi under a real MPI, with the configured MPI's own launcher
(Open MPI's mpirun or MPICH's Hydra), ranks on this one host: the gathered
table and JSON, the checks of the totals, a rank that dies and one that stops,
a launch by the other MPI's launcher, ranks squeezed onto fewer processors
than their threads, the work of a rank, and the program started without
mpirun; and its edges: launches whose ranks disagree, host names of any
bytes, teams larger than a node can start, and outputs through every kind
of path. Everything talks over loopback, and every launch is bounded in time
and its processes killed when it ends."""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

import fleet_timing  # beside this file
import namespaces

ARGS = None
PASS_COUNT = None  # and KNOWN_TOTAL: from the benchmark's facts, given by --facts
KNOWN_TOTAL = None
STATUS = None  # the exit statuses, by name, from the facts
# A rank's row: rank, host, threads, processors, kernel, kind, median, ratio, verdict.
ROW = re.compile(r"^ +([0-9]+)  (\S+) +([0-9]+) +([0-9]+|-)  (\S+) +([0-9]+) +([0-9.]+) "
                 r"+([0-9.]+|-)  (.*)$", re.M)
# Each MPI's launcher, as Debian installs it beside the other's.
LAUNCHERS = {"openmpi": "/usr/bin/mpiexec.openmpi", "mpich": "/usr/bin/mpiexec.mpich"}
# How many times each way out of a fleet over TCP is run: many under MPICH,
# whose finalization over TCP could wait on a peer for good; and the time a
# run that ended through the program's bound on MPI_Finalize takes at least.
ENDS_RUNS = {"mpich": 20, "openmpi": 3}
FINALIZE_BOUND = 10
PACKAGES = {"openmpi": "openmpi-bin", "mpich": "mpich"}
# Open MPI's runtime and transports on loopback only.
OPENMPI_LOOPBACK = {"OMPI_MCA_oob_tcp_if_include": "lo", "OMPI_MCA_btl_tcp_if_include": "lo",
                    "PMIX_MCA_ptl_tcp_if_include": "lo"}


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_", "KMP_"))}
    env.update({"OMP_NUM_THREADS": "2", **OPENMPI_LOOPBACK, **extra})
    if os.geteuid() == 0:  # CI runs as root, which Open MPI refuses unless told
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    return env


def launch_command(flavour, mpiexec, ranks, exported, bind="none"):
    """The launcher's own options for ranks on this host, the variables of
    exported (name to value) given to the ranks, bound as bind says."""
    if flavour == "mpich":
        command = [mpiexec, "-iface", "lo", "-n", str(ranks)]
        if bind != "none":
            command += ["-bind-to", bind]
        for name, value in exported.items():
            command += ["-genv", name, value]
    else:
        command = [mpiexec, "--oversubscribe", "--bind-to", bind, "-n", str(ranks)]
        for name, value in exported.items():
            command += ["-x", f"{name}={value}"]
    return command


def mpmd(parts, env=None, timeout=120):
    """One launch of several programs (MPMD): each part (arguments, command
    prefix) a rank of the fleet fixture, in the order given."""
    env = env or environment()
    given = {"OMP_NUM_THREADS": env["OMP_NUM_THREADS"]}
    command = launch_command(ARGS.mpi_flavour, ARGS.mpiexec, 1, given)[:-2]
    for i, (args, prefix) in enumerate(parts):
        command += [":"] if i else []
        command += ["-n", "1", *prefix, ARGS.fixture, *args]
    return run_bounded(command, env, timeout)


def run_bounded(command, env, timeout):
    """Runs command in a session of its own; whatever it leaves running or
    stopped in that session is killed, by pid, when it ends."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    finally:
        kill_session(process.pid)
        if process.poll() is None:
            process.wait()
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def kill_session(session):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:  # the session id, after state, parent and group
            try:
                os.kill(int(entry), signal.SIGKILL)
            except ProcessLookupError:
                pass


def mpirun(program, ranks, *args, env=None, exported=(), timeout=600, bind="none",
           flavour=None, mpiexec=None):
    env = env or environment()
    given = {"OMP_NUM_THREADS": env["OMP_NUM_THREADS"], **{name: env[name] for name in exported}}
    command = launch_command(flavour or ARGS.mpi_flavour, mpiexec or ARGS.mpiexec, ranks, given,
                             bind)
    return run_bounded(command + [program, *args], env, timeout)


# A healthy fleet of three ranks here, run once, sets it.
rank_timeout = fleet_timing.RankTimeout(
    lambda: mpirun(ARGS.fixture, 3, "--repeat", "1", timeout=1200))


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
            for rank, host, threads, processors, kernel, kind, median, ratio, verdict in rows:
                self.assertEqual(kind, "1", "one kind of rank")
                self.assertEqual(int(threads), 2)
                self.assertEqual(int(processors), len(os.sched_getaffinity(0)))
                self.assertIn(verdict, ("ok", "SLOW", "ok, SQUEEZED", "SLOW, SQUEEZED"))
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

    def test_over_tcp_the_job_ends(self):
        # MPICH over UCX's TCP transport, and Open MPI's TCP transport: the
        # ranks leave MPI_Finalize once rank 0 has written.
        transport = ({"UCX_TLS": "tcp,self"} if ARGS.mpi_flavour == "mpich"
                     else {"OMPI_MCA_pml": "ob1", "OMPI_MCA_btl": "self,tcp"})
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "fleet.json")
            result = mpirun(ARGS.fleet, 3, "--repeat", "1", "--json", path,
                            env=environment(**transport),
                            exported=list(transport), timeout=60 + 2 * rank_timeout())
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn(f"every total is {KNOWN_TOTAL}", result.stdout)
            self.assertTrue(os.path.exists(path))

    def test_every_end_over_tcp_is_clean(self):
        # Over TCP (MPICH over UCX's tcp transport, Open MPI's tcp), each way
        # out, run again and again: its documented status, and no rank left in
        # MPI_Finalize until its 10 s bound (which Hydra reports as a bad
        # termination). MPICH 4.0 stayed there in up to 17 of 20 healthy fleets
        # on two busy cores, and a fleet that failed at its start hung for good.
        transport = ({"UCX_TLS": "tcp,self"} if ARGS.mpi_flavour == "mpich"
                     else {"OMPI_MCA_pml": "ob1", "OMPI_MCA_btl": "self,tcp"})
        cases = [("healthy", ARGS.fleet, ["--repeat", "1"], {}, 0),
                 ("failed start", ARGS.fleet, ["--json", "/nonexistent-folder/fleet.json"], {}, 1),
                 ("a rank's wrong total", ARGS.fixture, ["--repeat", "1"],
                  {"FLEET_FIXTURE_WRONG_RANK": "1"}, 3)]
        for name, program, args, extra, status in cases:
            with self.subTest(end=name):
                slow = []
                for _ in range(ENDS_RUNS[ARGS.mpi_flavour]):
                    start = time.monotonic()
                    result = mpirun(program, 3, *args, env=environment(**transport, **extra),
                                    exported=[*transport, *extra], timeout=60 + 2 * rank_timeout())
                    seconds = time.monotonic() - start
                    self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                    self.assertNotIn("BAD TERMINATION", result.stdout)
                    if seconds >= FINALIZE_BOUND:
                        slow.append(round(seconds, 1))
                print(f"measured: {name}: {len(slow)} of {ENDS_RUNS[ARGS.mpi_flavour]} at the "
                      f"bound: {slow}")
                self.assertEqual(slow, [], "ended through the bound on MPI_Finalize")

    def test_a_wrong_total_is_named_and_fails_the_job(self):
        result = mpirun(ARGS.fixture, 3, "--repeat", "1",
                        env=environment(FLEET_FIXTURE_WRONG_RANK="1"),
                        exported=["FLEET_FIXTURE_WRONG_RANK"])
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        verdicts = {int(r[0]): r[8] for r in ROW.findall(result.stdout)}
        self.assertEqual(verdicts[1], f"WRONG TOTAL {KNOWN_TOTAL + 1}")
        self.assertNotIn("WRONG", verdicts[0] + verdicts[2])
        self.assertIn(f"WRONG TOTAL (not {KNOWN_TOTAL}) on rank(s): 1 (", result.stdout)

    def test_a_bad_openmp_setting_is_told_once_for_every_rank(self):
        result = mpirun(ARGS.fleet, 3, env=environment(OMP_NUM_THREADS="abc"),
                        exported=["OMP_NUM_THREADS"])
        self.assertEqual(result.returncode, STATUS["bad_openmp_environment"],
                         result.stdout + result.stderr)
        told = [line for line in result.stderr.splitlines() if "OMP_NUM_THREADS=" in line]
        self.assertEqual(len(told), 1, result.stderr)
        self.assertRegex(told[0],
                         r"^scenebench-mpi: rank\(s\) 0-2 \(\S+\): OMP_NUM_THREADS=\"abc\"")
        self.assertEqual(ROW.findall(result.stdout), [], "nothing run")

    def test_a_rank_that_dies_ends_the_job_in_bounded_time(self):
        start = time.monotonic()
        result = mpirun(ARGS.fixture, 3, "--repeat", "1",
                        env=environment(FLEET_FIXTURE_DIE_RANK="1"),
                        exported=["FLEET_FIXTURE_DIE_RANK"], timeout=300)
        self.assertNotEqual(result.returncode, 0)
        self.assertLess(time.monotonic() - start, 120)
        self.assertRegex(result.stdout + result.stderr, re.compile(r"signal:? 9", re.I),
                         "MPI names the rank that died")
        self.assertNotIn("every total is", result.stdout)

    def test_a_stopped_rank_is_named_and_ends_the_job_in_bounded_time(self):
        # Rank 0 names the rank it has not heard from; where rank 0 itself
        # stops, the others say so, after twice the timeout.
        timeout = rank_timeout()
        for stopped, told in ((1, rf"scenebench-mpi: rank\(s\) 1 \(\S+\) sent nothing with its "
                                  rf"results within {timeout} s \(--timeout\)"),
                              (0, rf"scenebench-mpi: rank [12] \(\S+\): rank 0 (took nothing "
                                  rf"with its results|sent nothing after the results) within "
                                  rf"{2 * timeout} s")):
            with self.subTest(stopped=stopped), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "fleet.json")
                start = time.monotonic()
                result = mpirun(ARGS.fixture, 3, "--repeat", "1", "--timeout", str(timeout),
                                "--json", path,
                                env=environment(FLEET_FIXTURE_STOP_RANK=str(stopped)),
                                exported=["FLEET_FIXTURE_STOP_RANK"], timeout=300 + 4 * timeout)
                self.assertLess(time.monotonic() - start, 120 + 3 * timeout)
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRegex(result.stderr, told)
                self.assertNotIn("every total is", result.stdout)
                self.assertEqual(os.listdir(tmp), [], "no JSON of a fleet that did not finish")

    def test_a_launch_by_the_other_mpis_launcher_is_refused(self):
        other = "mpich" if ARGS.mpi_flavour == "openmpi" else "openmpi"
        if ARGS.mpi_flavour not in LAUNCHERS or not os.path.exists(LAUNCHERS[other]):
            self.skipTest(f"the other MPI's launcher is not installed (Debian: {PACKAGES[other]})")
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "fleet.json")
            result = mpirun(ARGS.fleet, 3, "--repeat", "1", "--json", path, flavour=other,
                            mpiexec=LAUNCHERS[other], timeout=300)
            self.assertEqual(result.returncode, 5, result.stdout + result.stderr)
            # Every task finds it, and says so with its number: where one node
            # alone runs a foreign build, its task alone does. The launcher
            # may end the others as soon as the first has exited.
            told = [line for line in result.stderr.splitlines() if "scenebench-mpi:" in line]
            self.assertTrue(told, result.stderr)
            tasks = []
            for line in told:
                self.assertRegex(line, r"^scenebench-mpi: task [0-2]: the launcher started 3 "
                                       r"task\(s\) \((OMPI_COMM_WORLD_SIZE|PMI_SIZE)=3\), but MPI "
                                       r"sees 1 rank\(s\): ")
                tasks.append(line.split()[2])
            self.assertEqual(len(tasks), len(set(tasks)), "one line per task")
            self.assertEqual(ROW.findall(result.stdout), [], "no table of a world of one")
            self.assertEqual(os.listdir(tmp), [], "no rank writes the JSON")

    def test_ranks_squeezed_onto_fewer_processors_than_threads(self):
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("needs two processors, one per rank")
        result = mpirun(ARGS.fleet, 2, "--repeat", "1", bind="core")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        rows = ROW.findall(result.stdout)
        self.assertEqual([(r[2], r[3]) for r in rows], [("2", "1"), ("2", "1")], result.stdout)
        self.assertTrue(all(r[8].endswith(", SQUEEZED") for r in rows), result.stdout)
        self.assertIn("SQUEEZED: more OpenMP threads than processors on rank(s) 0-1 (",
                      result.stdout)

    def test_an_unwritable_json_is_refused_before_anything_runs(self):
        # Were the run started, rank 0 would die in it.
        start = time.monotonic()
        result = mpirun(ARGS.fixture, 2, "--json", "/nonexistent-folder/fleet.json",
                        env=environment(FLEET_FIXTURE_DIE_RANK="0"),
                        exported=["FLEET_FIXTURE_DIE_RANK"], timeout=300)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("scenebench-mpi: /nonexistent-folder/fleet.json: cannot be written",
                      result.stderr)
        self.assertNotRegex(result.stderr, re.compile(r"signal:? 9", re.I))
        self.assertLess(time.monotonic() - start, 60)

    def test_a_rank_does_the_prescribed_work(self):
        expected = PASS_COUNT * reference_tally()["evaluations"]
        with tempfile.TemporaryDirectory() as tmp:
            probe_out = os.path.join(tmp, "probe")
            env = environment(LD_PRELOAD=ARGS.math_probe, MATH_PROBE_OUT=probe_out)
            # Exported to the rank only: mpirun itself runs no probe.
            command = launch_command(ARGS.mpi_flavour, ARGS.mpiexec, 1,
                                     {"OMP_NUM_THREADS": "2", "LD_PRELOAD": ARGS.math_probe,
                                      "MATH_PROBE_OUT": probe_out})
            env.pop("LD_PRELOAD")
            result = run_bounded(command + [ARGS.fleet, "--repeat", "1"], env, 600)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(probe_out) as f:
                last = f.read().splitlines()[-1]
        counts = dict(field.split("=") for field in last.split()[1:])
        sines, cosines = int(counts["sines"]), int(counts["cosines"])
        self.assertEqual(sines, cosines)
        self.assertGreaterEqual(sines, expected)
        self.assertLessEqual(sines, expected * 1.01)
        kernel = ROW.findall(result.stdout)[0][4]
        if kernel.startswith("scalar"):
            self.assertEqual(sines, expected)

    def test_started_without_mpirun_it_is_a_fleet_of_one(self):
        result = subprocess.run([ARGS.fleet, "--repeat", "1"], capture_output=True, text=True,
                                timeout=600,
                                env=environment())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([int(r[0]) for r in ROW.findall(result.stdout)], [0])
        self.assertIn(f"every total is {KNOWN_TOTAL}", result.stdout)

    def test_arguments(self):
        cases = [(["--repeat", "0"], 2, "--repeat takes a whole number"),
                 (["--slow-threshold", "x"], 2, "--slow-threshold takes a percentage"),
                 (["--json"], 2, "--json takes a file name"),
                 (["--timeout", "0"], 2, "--timeout takes a number of seconds"),
                 (["--timeout", "x"], 2, "--timeout takes a number of seconds"),
                 (["--bogus"], 2, "unrecognized argument '--bogus'"),
                 (["--help"], 0, "Usage: scenebench-mpi [OPTION]..."),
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


class Exports(unittest.TestCase):
    """The fleet as JUnit XML and as a node exporter's text file, of three
    nodes (a host name of its own each, in UTS namespaces of their own), one
    with a wrong total."""

    def test_junit_and_prometheus_say_each_nodes_verdict(self):
        import shutil
        from xml.etree import ElementTree
        if namespaces.missing():
            self.skipTest(namespaces.missing())
        with tempfile.TemporaryDirectory() as tmp:
            textfiles = os.path.join(tmp, "textfiles")
            os.mkdir(textfiles)
            junit, prom = os.path.join(tmp, "fleet.xml"), os.path.join(textfiles, "fleet.prom")
            outputs = ["--repeat", "5", "--junit", junit, "--prometheus", prom]
            result = mpmd([(outputs, namespaces.with_host_name("node-a", [])),
                           (outputs, namespaces.with_host_name(
                               "node-b", ["env", "FLEET_FIXTURE_WRONG_RANK=1"])),
                           (outputs, namespaces.with_host_name("node-c", []))], timeout=300)
            self.assertEqual(result.returncode, STATUS["wrong_total"], result.stderr)
            suites = ElementTree.parse(junit).getroot()
            self.assertEqual(suites.tag, "testsuites")
            self.assertEqual((suites.get("tests"), suites.get("failures")), ("3", "1"))
            cases = {c.get("name"): c for c in suites.iter("testcase")}
            self.assertEqual(sorted(cases), ["node-a", "node-b", "node-c"])
            failure = cases["node-b"].find("failure")
            self.assertEqual(failure.get("type"), "WRONG TOTAL")
            self.assertIn(f"WRONG TOTAL {KNOWN_TOTAL + 1} (not {KNOWN_TOTAL})",
                          failure.get("message"))
            for node in ("node-a", "node-c"):
                self.assertIsNone(cases[node].find("failure"), node)
            with open(prom) as f:
                text = f.read()
            verdicts = dict(re.findall(r'^scenebench_node_verdict\{node="([^"]+)",kind="\d+",'
                                       r'verdict="wrong_total"\} (\d)$', text, re.M))
            self.assertEqual(verdicts, {"node-a": "0", "node-b": "1", "node-c": "0"})
            self.assertRegex(text, r"(?m)^scenebench_fleet_nodes 3$")
            if shutil.which("promtool"):
                lint = subprocess.run(["promtool", "check", "metrics"], input=text,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
            self.read_through_prometheus(tmp, textfiles)

    def read_through_prometheus(self, tmp, textfiles):
        """The file as node exporter serves it and Prometheus stores it."""
        import local_prometheus
        if local_prometheus.missing():
            self.skipTest(local_prometheus.missing())
        prometheus = local_prometheus.Prometheus(tmp)
        try:
            exporter = prometheus.node_exporter(textfiles)
            prometheus.scrape({"node": (exporter, "/metrics", None)})
            wrong = prometheus.wait_for('scenebench_node_verdict{verdict="wrong_total"} == 1')
            nodes = prometheus.wait_for("scenebench_fleet_nodes")
            ratios = prometheus.wait_for("scenebench_node_median_wall_seconds")
        finally:
            prometheus.stop()
        self.assertEqual([labels["node"] for labels, _ in wrong], ["node-b"])
        self.assertEqual([value for _, value in nodes], [3.0])
        self.assertEqual(sorted(labels["node"] for labels, _ in ratios), ["node-a", "node-b",
                                                                          "node-c"])
        self.assertTrue(all(value > 0 for _, value in ratios))


class Edges(unittest.TestCase):
    """What a careful user and an attacker try: each case its status and
    one line, nothing outside the named output changed."""

    def test_launches_whose_ranks_disagree_are_refused_at_once(self):
        cases = [
            ("rounds", [["--repeat", "1"], ["--repeat", "3"]],
             "rank(s) 1 (", "--repeat 3, where rank 0 has --repeat 1"),
            ("an output rank 0 was not given",
             [["--repeat", "1"], ["--repeat", "1", "--json", "/tmp/never.json"]],
             "rank(s) 1 (", "--json /tmp/never.json, where rank 0 has no --json"),
            ("a bad command line on one rank", [["--repeat", "1"], ["--bogus"]],
             "rank(s) 1 (", "unrecognized argument '--bogus', where rank 0's command line"),
        ]
        for name, arguments, ranks, difference in cases:
            with self.subTest(name):
                start = time.monotonic()
                result = mpmd([(args, []) for args in arguments])
                self.assertLess(time.monotonic() - start, 60, "refused at once, not timed out")
                self.assertEqual(result.returncode, STATUS["usage"], result.stderr)
                lines = [line for line in result.stderr.splitlines()
                         if line.startswith("scenebench-mpi: ")]
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(ranks, lines[0])
                self.assertIn(difference, lines[0])
                self.assertEqual(ROW.findall(result.stdout), [], "nothing run")
        self.assertFalse(os.path.exists("/tmp/never.json"))

    def test_a_host_name_of_any_bytes_arrives_whole_and_forges_no_line(self):
        if namespaces.missing():
            self.skipTest(namespaces.missing())
        names = {  # the name escaped as the namespace's helper takes it, and its bytes
            "not UTF-8, with a newline": ("h\\xffn\\nkernel: fake", b"h\xffn\nkernel: fake"),
            "a tab and a quote": ('t\\tq"x', b't\tq"x'),
        }
        for case, (escaped, name) in names.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "fleet.json")
                result = mpmd([(["--repeat", "1", "--json", path], []),
                               (["--repeat", "1", "--json", path],
                                namespaces.with_host_name(escaped, []))])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("\nkernel: fake", result.stdout, "no line forged")
                self.assertNotIn("\t", result.stdout)
                with open(path, encoding="utf-8") as f:  # strict: valid UTF-8
                    report = json.load(f)
                with open(ARGS.schema) as f:
                    jsonschema.validate(report, json.load(f))
                rank = report["ranks"][1]
                self.assertEqual(rank["host"], name.decode("utf-8", "replace"))
                utf8 = rank["host"].encode() == name
                self.assertEqual("host_hex" in rank, not utf8)
                if not utf8:
                    self.assertEqual(bytes.fromhex(rank["host_hex"]), name)
                context = report["nodes"][rank["node"]]
                self.assertEqual(context["host_name"], rank["host"])

    def test_a_team_larger_than_a_node_can_start_is_refused_naming_the_limit(self):
        # A stack of 512 KiB lets a team of 2,048 threads start, as the
        # program reckons it: 4,000 asked for on rank 1 alone.
        env = environment()
        result = mpmd([(["--repeat", "1"], []),
                       (["--repeat", "1"], ["prlimit", "--stack=524288", "env",
                                            "OMP_NUM_THREADS=4000"])], env=env)
        self.assertEqual(result.returncode, STATUS["bad_openmp_environment"], result.stderr)
        lines = [line for line in result.stderr.splitlines() if "OMP_NUM_THREADS=4000" in line]
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], r"^scenebench-mpi: rank\(s\) 1 \(.*more than this machine "
                                   r"can start: at most 2048 \(the stack's limit")
        self.assertEqual(ROW.findall(result.stdout), [], "nothing run")

    def test_the_json_through_every_kind_of_path(self):
        """A fleet of one, started without mpirun."""
        def fleet(*args, prefix=(), stdout=subprocess.PIPE):
            return subprocess.run([*prefix, ARGS.fixture, "--repeat", "1", *args], stdout=stdout,
                                  stderr=subprocess.PIPE, text=True, timeout=300,
                                  env=environment())

        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "fleet.json")
            with open(path, "w") as f:
                f.write("yesterday\n")
            result = fleet("--json", path)
            self.assertEqual(result.returncode, STATUS["usage"], result.stderr)
            self.assertEqual(result.stderr, f"scenebench-mpi: {path}: exists; --force replaces "
                                            "it\n")
            self.assertEqual(ROW.findall(result.stdout), [], "refused before anything ran")
            with open(path) as f:
                self.assertEqual(f.read(), "yesterday\n")
            self.assertEqual(fleet("--json", path, "--force").returncode, 0)
            with open(path) as f:
                self.assertTrue(json.load(f)["every_total_right"])

            link = os.path.join(tmp, "latest.json")
            os.symlink("fleet.json", link)
            self.assertEqual(fleet("--json", link, "--force").returncode, 0)
            self.assertTrue(os.path.islink(link), "the link stays a link")
            with open(path) as f:
                self.assertTrue(json.load(f)["every_total_right"])

            fifo = os.path.join(tmp, "fifo")
            os.mkfifo(fifo)
            reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
            result = fleet("--json", fifo)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(json.loads(reader.communicate(timeout=60)[0])["every_total_right"])
            self.assertEqual(sorted(os.listdir(tmp)), ["fifo", "fleet.json", "latest.json"])

        if namespaces.missing():
            self.skipTest(namespaces.missing())
        with tempfile.TemporaryDirectory() as tmp:
            mount = os.path.join(tmp, "mount")
            os.mkdir(mount)
            cases = [
                # kind of file system, the JSON's name, status, what is said
                ("read-only", "fleet.json", "failed", "cannot be written: Read-only file system"),
                ("full", "fleet.json", "failed", "cannot be written: No space left on device"),
            ]
            for kind, name, status, said in cases:
                with self.subTest(kind):
                    json_path = os.path.join(mount, name)
                    result = fleet("--json", json_path,
                                   prefix=namespaces.on_file_system(kind, mount, []))
                    self.assertEqual(result.returncode, STATUS[status], result.stderr)
                    self.assertEqual(result.stderr, f"scenebench-mpi: {json_path}: {said}\n")
            # The table into a full file system: a failed write, said.
            result = subprocess.run(namespaces.on_file_system("full", mount, [
                "sh", "-c", f'exec "$0" --repeat 1 > {mount}/table', ARGS.fixture]),
                stderr=subprocess.PIPE, text=True, timeout=300, env=environment())
            self.assertEqual(result.returncode, STATUS["failed"], result.stderr)
            self.assertIn("scenebench-mpi: the table cannot be written to standard output: No "
                          "space left on device", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--fleet", "--fixture", "--mpiexec", "--mpi-flavour", "--grid-reference",
                   "--math-probe", "--schema"):
        parser.add_argument(option, required=True)
    parser.add_argument("--facts", required=True)
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as facts_file:
        facts = json.load(facts_file)
    PASS_COUNT, KNOWN_TOTAL = facts["pass_count"], facts["known_total"]
    STATUS = facts["exit_statuses"]
    unittest.main(argv=[sys.argv[0], "-v", *rest])
