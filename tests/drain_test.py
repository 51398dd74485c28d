#!/usr/bin/env python3
"""scenebench-drain: its rules on fleets made to order, its actions through
stand-ins for sinfo and scontrol that record every call (one node at a time,
the first failure ending the rest, every word passed as a word), a results
server's fleets, and, with --cluster, the whole of it against a real
slurmctld and a slurmd per node of a virtual cluster: nodes drained and
resumed, another reason left alone, a plan refused whole, and the health
check run on a node."""

import argparse
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import slurm_cluster  # beside this file
import virtual_cluster

ARGS = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test
CLUSTER = None
KNOWN = None
STATUS = None
DATE = "2027-01-05T02:00:00Z"


def rank(node, kind=1, ratio=1.0, lower=1.0, slow=False, total=None, number=0):
    total = KNOWN if total is None else total
    return {"rank": number, "node": node, "host": node, "kind": kind, "build_id": "b",
            "total_right": total == KNOWN, "totals": [total] * 5,
            "ratio_to_kind_median": ratio if total == KNOWN else None,
            "ratio_lower_bound": lower if total == KNOWN else None, "slow": slow,
            "median_wall_seconds": ratio}


def fleet(ranks, date=DATE, kinds=None):
    """A fleet report with what the drain reads of one."""
    return {"schema": "scenebench-fleet-report/4", "known_total": KNOWN,
            "every_total_right": all(r["total_right"] for r in ranks),
            "slow_threshold_percent": 10.0, "ranks": ranks,
            "kinds": kinds or [{"kind": 1, "node_count": len(ranks), "judged": True,
                                "median_wall_seconds": 1.0, "threads": 1}],
            "nodes": {r["node"]: {"date_utc": date} for r in ranks}}


def write_fleets(folder, fleets):
    paths = []
    for i, data in enumerate(fleets):
        path = os.path.join(folder, f"fleet-{i}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(data, f)
        paths.append(path)
    return paths


def drain(*arguments, env=None, on=None):
    command = [sys.executable, ARGS.drain, *arguments]
    if on is not None:
        command = CLUSTER.on(on, command)
    environment = {**os.environ, **(CLUSTER.env if CLUSTER else {}), **(env or {})}
    return subprocess.run(command, capture_output=True, text=True, env=environment, timeout=300)


FAKE_SINFO = r"""#!/bin/sh
# Answers as sinfo --Node --format=%N|%n|%T|%E from the state file.
cat "$FAKE_SLURM/state"
"""
FAKE_SCONTROL = r"""#!/usr/bin/python3
import json, os, sys
folder = os.environ["FAKE_SLURM"]
with open(os.path.join(folder, "calls"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
failing = os.environ.get("FAKE_SCONTROL_FAILS", "")
if failing and f"NodeName={failing}" in sys.argv:
    sys.exit("slurm_update error: Invalid node state specified")
"""


class FakeSlurm:
    """sinfo answering a state file's lines, scontrol recording its calls."""

    def __init__(self, lines):
        self.folder = tempfile.mkdtemp()
        for name, text in (("sinfo", FAKE_SINFO), ("scontrol", FAKE_SCONTROL)):
            path = os.path.join(self.folder, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        with open(os.path.join(self.folder, "state"), "w") as f:
            f.write("".join(line + "\n" for line in lines))
        self.env = {"PATH": f"{self.folder}:{os.environ['PATH']}", "FAKE_SLURM": self.folder}

    def calls(self):
        try:
            with open(os.path.join(self.folder, "calls")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []


class Plans(unittest.TestCase):
    """The rules, through the tool, with Slurm stood in for."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def plan(self, fleets, states, *options, env=None):
        slurm = FakeSlurm(states)
        result = drain(*options, *write_fleets(self.folder, fleets),
                       env={**slurm.env, **(env or {})})
        return result, slurm

    def test_each_rule_and_what_it_leaves(self):
        quiet = [rank("cn1"), rank("cn2"), rank("cn3"), rank("cn4"), rank("cn5")]
        newest = [rank("cn1", total=12345), rank("cn2", ratio=1.4, lower=1.3, slow=True),
                  rank("cn3", ratio=1.7, lower=1.6, slow=True), rank("cn4", slow=True,
                                                                     ratio=1.2, lower=1.15),
                  rank("cn5", ratio=1.3, lower=1.2, slow=True)]
        earlier = [rank("cn1"), rank("cn2", ratio=1.4, lower=1.3, slow=True), rank("cn3"),
                   rank("cn4"), rank("cn5", ratio=1.3, lower=1.2, slow=True)]
        states = ["cn1|cn1|idle|none", "cn2|cn2|mixed|none", "cn3|cn3|allocated|none",
                  "cn4|cn4|idle|none", "cn5|cn5|drained|bad dimm; $(reboot)"]
        result, slurm = self.plan([fleet(quiet), fleet(earlier), fleet(newest)], states,
                                  "--max-drain", "5")
        self.assertEqual(result.returncode, STATUS["acted"], result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("drain cn1: WRONG TOTAL (12345) in the newest fleet", lines[1])
        self.assertIn("'scenebench: WRONG TOTAL 12345 kind 1 fleet ", lines[1])
        self.assertRegex(lines[2], r"^drain cn2: SLOW in 2 of its newest 3 fleets; reason "
                         r"'scenebench: SLOW 1\.40x kind 1 \(95% lower 1\.30\) fleet "
                         r"[0-9a-f]{12} 2027-01-05'$")
        self.assertIn("drain cn3: its 95% lower bound 1.60 is at least 1.5", lines[3])
        self.assertIn("leave cn4: SLOW, not yet in enough fleets to drain it", result.stdout)
        self.assertIn("leave cn5: drained for another reason ('bad dimm; $(reboot)'): not "
                      "touched", result.stdout)
        self.assertEqual(slurm.calls(), [], "a plan only, without --apply")

    def test_a_plan_past_the_limit_is_refused_whole(self):
        ranks = [rank(f"cn{i}", total=1 if i < 3 else None) for i in range(10)]
        states = [f"cn{i}|cn{i}|idle|none" for i in range(10)]
        cases = [((), STATUS["plan_refused"], 0), (("--max-drain", "30%"), STATUS["acted"], 3),
                 (("--max-drain", "2"), STATUS["plan_refused"], 0)]
        for options, status, calls in cases:
            with self.subTest(options=options):
                result, slurm = self.plan([fleet(ranks)], states, "--apply", *options)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(len(slurm.calls()), calls)
                if status == STATUS["plan_refused"]:
                    self.assertRegex(result.stdout, r"refused: the plan drains 3 of kind 1's 10 "
                                     r"nodes \(cn0, cn1, cn2\), more than --max-drain")

    def test_applied_one_at_a_time_each_word_whole_and_logged(self):
        name = "cn1"
        ranks = [rank(name, total=7), rank("cn2", total=8), rank("cn3")] + [
            rank(f"ok{i}") for i in range(20)]
        states = [f"{r['node']}|{r['node']}|idle|none" for r in ranks]
        log = os.path.join(self.folder, "actions.log")
        result, slurm = self.plan([fleet(ranks)], states, "--apply", "--log", log)
        self.assertEqual(result.returncode, STATUS["acted"], result.stdout + result.stderr)
        calls = slurm.calls()
        self.assertEqual([c[:2] for c in calls], [["update", "NodeName=cn1"],
                                                  ["update", "NodeName=cn2"]])
        self.assertEqual(calls[0][2:], ["State=DRAIN", calls[0][3]])
        self.assertTrue(calls[0][3].startswith("Reason=scenebench: WRONG TOTAL 7 kind 1 "))
        with open(log) as f:
            entries = [json.loads(line) for line in f]
        self.assertEqual([(e["node"], e["action"], e["applied"]) for e in entries],
                         [("cn1", "drain", True), ("cn2", "drain", True)])
        # The first failure ends the rest, said and logged.
        result, slurm = self.plan([fleet(ranks)], states, "--apply", "--log", log,
                                  env={"FAKE_SCONTROL_FAILS": "cn1"})
        self.assertEqual(result.returncode, STATUS["failed"])
        self.assertIn("cn1: not done: scontrol update NodeName=cn1 failed: slurm_update error",
                      result.stdout)
        self.assertEqual(len(slurm.calls()), 1, "nothing after the failure")
        with open(log) as f:
            self.assertFalse(json.loads(f.readlines()[-1])["applied"])

    def test_resumed_only_where_drained_by_scenebench_and_passed(self):
        ours = "scenebench: SLOW 1.40x kind 1 (95% lower 1.30) fleet 000000000000 2027-01-04"
        states = [f"cn1|cn1|drained|{ours}", f"cn2|cn2|drained|{ours}", "cn3|cn3|draining|bios",
                  f"cn4|cn4|down|{ours}", f"gone|gone|drained|{ours}"]
        passing = fleet([rank("cn1"), rank("cn2"), rank("cn3"), rank("cn4")])
        half = fleet([rank("cn1"), rank("cn2", slow=True, ratio=1.3, lower=1.2), rank("cn3"),
                      rank("cn4")])
        result, slurm = self.plan([half, passing], states, "--apply", "--max-drain", "4")
        self.assertEqual(result.returncode, STATUS["acted"], result.stderr)
        self.assertEqual(slurm.calls(), [["update", "NodeName=cn1", "State=RESUME"]])
        self.assertIn("leave cn2: drained by scenebench; passed 1 of the 2", result.stdout)
        self.assertIn("leave cn3: draining for another reason ('bios')", result.stdout)
        self.assertIn("leave cn4: down: not touched", result.stdout)
        self.assertIn("leave gone: drained by scenebench, not in the newest fleet", result.stdout)

    def test_hostile_names_and_bad_inputs(self):
        evil = "cn\n$(touch /tmp/owned)\x1b[2J"
        result, slurm = self.plan([fleet([rank(evil, total=1), rank("cn2")])],
                                  ["cn2|cn2|idle|none"], "--apply")
        self.assertEqual(result.returncode, STATUS["ok"], result.stderr)
        self.assertIn("leave cn\\x0a$(touch /tmp/owned)\\x1b[2J: not a node of this Slurm",
                      result.stdout)
        self.assertEqual(slurm.calls(), [])
        not_fleet = os.path.join(self.folder, "scaling.json")
        with open(not_fleet, "w") as f:
            json.dump({"schema": "scenebench-fleet-report/3", "ranks": [],
                       "every_total_right": True}, f)
        for arguments, status in [((not_fleet,), STATUS["usage"]), ((), STATUS["usage"]),
                                  (("--slow-in", "4/3", not_fleet), STATUS["usage"]),
                                  (("--max-drain", "0", not_fleet), STATUS["usage"]),
                                  (("--health-check", not_fleet), STATUS["usage"])]:
            with self.subTest(arguments=arguments):
                result = drain(*arguments, env=slurm.env)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 2 if not arguments or
                                 arguments[0].startswith("--") else 1, result.stderr)
        result = drain(write_fleets(self.folder, [fleet([rank("cn2")])])[0],
                       env={"PATH": "/nonexistent"})
        self.assertEqual(result.returncode, STATUS["failed"])
        self.assertIn("needs Slurm's sinfo on PATH (Debian: slurm-client)", result.stderr)

    def test_fleets_from_a_results_server(self):
        bodies = {i: json.dumps(fleet([rank("cn1", total=None if i < 3 else 5)],
                                      date=f"2027-01-0{i}T00:00:00Z")).encode()
                  for i in (1, 2, 3)}
        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append((self.path, self.headers.get("Authorization")))
                if self.path.startswith("/api/v1/reports?"):
                    rows = [{"id": i, "kind": "fleet"} for i in (3, 2, 1)] + [
                        {"id": 9, "kind": "report"}]
                    body = json.dumps({"reports": rows, "next": None}).encode()
                else:
                    body = bodies[int(self.path.rsplit("/", 1)[1])]
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            token = os.path.join(self.folder, "token")
            with open(token, "w") as f:
                f.write("secret-token\n")
            slurm = FakeSlurm(["cn1|cn1|idle|none"])
            result = drain("--server", f"http://127.0.0.1:{server.server_port}",
                           "--token-file", token, env=slurm.env)
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(result.returncode, STATUS["acted"], result.stderr)
        self.assertIn("drain cn1: WRONG TOTAL (5)", result.stdout)
        self.assertIn("2027-01-03", result.stdout.splitlines()[0])
        self.assertEqual({auth for _, auth in seen}, {"Bearer secret-token"})
        self.assertNotIn("secret-token", result.stdout + result.stderr)


# slurmd's own health check: every few seconds on each idle node, once the
# test has made the switch file; each check's output kept per node.
HEALTH_CHECK = """#!/bin/sh
[ -e {folder}/checks-on ] || exit 0
node=$(hostname)
exec >>"{folder}/check-$node.out" 2>&1
SLURM_CONF={conf} exec {python} {drain} --health-check --reference {folder}/reference.json \\
    --binary {binary} --apply
"""


class InSlurm(unittest.TestCase):
    """Against the virtual cluster's slurmctld and its nodes' slurmd."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=ARGS.cluster)
        os.chmod(self.folder, 0o755)
        self.names = [n.name for n in CLUSTER.nodes]
        for name in self.names:
            CLUSTER.run_on_head(["scontrol", "update", f"NodeName={name}", "State=RESUME"])
        CLUSTER.wait_until_idle()

    def states(self):
        listed, _ = CLUSTER.run_on_head(["sinfo", "-h", "-N", "-o", "%N|%T|%E"])
        # A node just resumed shows "idle*" until slurmctld's next ping answers.
        return {n: (s.rstrip("*"), r) for n, s, r in (line.split("|", 2)
                                                      for line in listed.stdout.splitlines())}

    def drain_on_head(self, *arguments):
        result, _ = CLUSTER.run_on_head([sys.executable, ARGS.drain, *arguments])
        return result

    def test_a_dry_run_a_plan_done_a_plan_refused_and_another_reason_left(self):
        first, last = self.names[0], self.names[-1]
        CLUSTER.run_on_head(["scontrol", "update", f"NodeName={last}", "State=DRAIN",
                             'Reason=bad "dimm"; $(reboot)'])
        wrong = fleet([rank(first, total=99)] + [rank(n, total=99 if n == last else None)
                                                 for n in self.names[1:]])
        paths = write_fleets(self.folder, [wrong])
        before = self.states()
        result = self.drain_on_head(*paths)
        self.assertEqual(result.returncode, STATUS["acted"], result.stdout + result.stderr)
        self.assertEqual(self.states(), before, "a dry run changes nothing")
        result = self.drain_on_head("--apply", *paths)
        self.assertEqual(result.returncode, STATUS["acted"], result.stdout + result.stderr)
        states = self.states()
        self.assertEqual(states[first][0], "drained")
        self.assertRegex(states[first][1], r"^scenebench: WRONG TOTAL 99 kind 1 fleet "
                                           r"[0-9a-f]{12} 2027-01-05$")
        self.assertEqual(states[last], ("drained", 'bad "dimm"; $(reboot)'))
        # Two passing fleets later, the node it drained is back; the other is not.
        passing = fleet([rank(n) for n in self.names], date="2027-01-06T02:00:00Z")
        result = self.drain_on_head("--apply", *write_fleets(self.folder,
                                                             [wrong, passing, passing]))
        self.assertEqual(result.returncode, STATUS["acted"], result.stdout + result.stderr)
        states = self.states()
        self.assertEqual(states[first][0], "idle", states)
        self.assertEqual(states[last], ("drained", 'bad "dimm"; $(reboot)'))
        # Every node wrong at once, past --max-drain: nothing changes.
        CLUSTER.run_on_head(["scontrol", "update", f"NodeName={last}", "State=RESUME"])
        CLUSTER.wait_until_idle()
        everyone = fleet([rank(n, total=99) for n in self.names])
        before = self.states()
        result = self.drain_on_head("--apply", *write_fleets(self.folder, [everyone]))
        self.assertEqual(result.returncode, STATUS["plan_refused"], result.stdout)
        self.assertIn("refused: the plan drains", result.stdout)
        self.assertEqual(self.states(), before)

    def test_a_busy_node_drained_and_resumed_by_its_health_checks(self):
        first, busy = CLUSTER.nodes[0], CLUSTER.nodes[-1]
        loops = CLUSTER.busy(busy.name, 3 * busy.processors)
        try:
            report = self.run_fleet()
        finally:
            for loop in loops:
                virtual_cluster.stop_process(loop)
        reference = os.path.join(CLUSTER.folder, "checks", "reference.json")
        with open(reference, "w") as f:
            json.dump(report, f)
        result = self.drain_on_head("--apply", "--drain-at", "1.2", reference)
        self.assertEqual(result.returncode, STATUS["acted"], result.stdout + result.stderr)
        listed, _ = CLUSTER.run_on_head(["sinfo", "-R", "-h", "-o", "%n|%E"])
        reasons = dict(line.split("|", 1) for line in listed.stdout.splitlines())
        self.assertEqual(list(reasons), [busy.name], result.stdout)
        self.assertRegex(reasons[busy.name], r"^scenebench: SLOW [0-9.]+x kind 1 \(95% lower "
                                             r"[0-9.]+\) fleet [0-9a-f]{12} \d{4}-\d\d-\d\d$")
        # Its load gone, a check as slurmd runs it, in the node: one pass counted.
        check = drain("--health-check", "--reference", reference, "--binary", ARGS.binary,
                      "--apply", on=busy.name)
        self.assertEqual(check.returncode, STATUS["acted"], check.stdout + check.stderr)
        self.assertTrue(self.states()[busy.name][1].endswith(" passed 1/2"), self.states())
        # The next through slurmd's own HealthCheckProgram resumes it; the node
        # drained by hand stays so.
        CLUSTER.run_on_head(["scontrol", "update", f"NodeName={first.name}", "State=DRAIN",
                             "Reason=firmware"])
        open(os.path.join(CLUSTER.folder, "checks", "checks-on"), "w").close()
        try:
            CLUSTER.wait_for(lambda: self.states()[busy.name][0] == "idle",
                             "slurmd's health check to resume the node", timeout=240)
            CLUSTER.wait_for(lambda: os.path.exists(self.check_output(first.name)),
                             "a health check of the node drained by hand", timeout=120)
        finally:
            os.unlink(os.path.join(CLUSTER.folder, "checks", "checks-on"))
        self.assertEqual(self.states()[first.name], ("drained", "firmware"))

    def check_output(self, name):
        return os.path.join(CLUSTER.folder, "checks", f"check-{name}.out")

    def run_fleet(self):
        """A fleet of a rank per node, its report."""
        path = os.path.join(self.folder, "fleet.json")
        command = ["srun", f"--mpi={slurm_cluster.PLUGINS[ARGS.mpi_flavour]}",
                   f"--nodes={len(CLUSTER.nodes)}", "--ntasks-per-node=1",
                   f"--cpus-per-task={len(CLUSTER.nodes[0].processors)}", "--time=5",
                   "--kill-on-bad-exit=1", ARGS.fleet, "--repeat", "5", "--json", path]
        env = {"OMP_NUM_THREADS": str(len(CLUSTER.nodes[0].processors)),
               **virtual_cluster.TRANSPORTS[ARGS.mpi_flavour]}
        result, _ = CLUSTER.run_on_head(command, env=env, timeout=900)
        self.assertTrue(os.path.exists(path), result.stdout + result.stderr)
        with open(path) as f:
            return json.load(f)


def main():
    global ARGS, CLUSTER, KNOWN, STATUS
    parser = argparse.ArgumentParser()
    parser.add_argument("--drain", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--facts", required=True)
    parser.add_argument("--cluster", metavar="WORK")
    parser.add_argument("--fleet")
    parser.add_argument("--mpi-flavour")
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as f:
        facts = json.load(f)
    KNOWN, STATUS = facts["known_total"], facts["exit_statuses"]
    if not ARGS.cluster:
        program = unittest.main(argv=[sys.argv[0], "-v", "Plans", *rest], exit=False)
        return 0 if program.result.wasSuccessful() else 1
    why = virtual_cluster.missing()
    if why:
        print(f"not run: {why}")
        return SKIPPED
    os.makedirs(ARGS.cluster, exist_ok=True)
    try:
        work = slurm_cluster.daemons_folder(ARGS.cluster)
    except RuntimeError as error:
        print(f"not run: {error}")
        return SKIPPED
    with virtual_cluster.cluster_folder(work) as folder:
        checks = os.path.join(folder, "checks")
        os.makedirs(checks)
        os.chmod(checks, 0o755)
        script = os.path.join(checks, "health-check")
        with open(script, "w") as f:
            f.write(HEALTH_CHECK.format(folder=checks, conf=os.path.join(folder, "slurm",
                                                                         "slurm.conf"),
                                        python=sys.executable, drain=ARGS.drain,
                                        binary=ARGS.binary))
        os.chmod(script, 0o755)
        settings = (f"HealthCheckProgram={script}\nHealthCheckInterval=5\n"
                    "HealthCheckNodeState=IDLE\n")
        with virtual_cluster.VirtualCluster(folder, settings=settings) as cluster:
            CLUSTER = cluster
            try:
                program = unittest.main(argv=[sys.argv[0], "-v", "InSlurm", *rest], exit=False)
            except KeyboardInterrupt:
                return 143
            return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
