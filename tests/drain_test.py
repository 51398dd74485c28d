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
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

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
        self.assertEqual(result.returncode, STATUS["ok"], result.stderr)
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
        cases = [((), STATUS["plan_refused"], 0), (("--max-drain", "30%"), STATUS["ok"], 3),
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
        self.assertEqual(result.returncode, STATUS["ok"], result.stdout + result.stderr)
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
        self.assertEqual(result.returncode, STATUS["ok"], result.stderr)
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
        self.assertEqual(result.returncode, STATUS["ok"], result.stderr)
        self.assertIn("drain cn1: WRONG TOTAL (5)", result.stdout)
        self.assertIn("2027-01-03", result.stdout.splitlines()[0])
        self.assertEqual({auth for _, auth in seen}, {"Bearer secret-token"})
        self.assertNotIn("secret-token", result.stdout + result.stderr)


class InSlurm(unittest.TestCase):
    """Against the virtual cluster's slurmctld."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        for node in CLUSTER.nodes:
            CLUSTER.run_on_head(["scontrol", "update", f"NodeName={node.name}",
                                 "State=RESUME"])
        CLUSTER.wait_until_idle()

    def states(self):
        listed, _ = CLUSTER.run_on_head(["sinfo", "-h", "-N", "-o", "%N|%T|%E"])
        # A node just resumed shows "idle*" until slurmctld's next ping answers.
        return {n: (s.rstrip("*"), r) for n, s, r in (line.split("|", 2)
                                                      for line in listed.stdout.splitlines())}

    def test_drained_left_and_resumed(self):
        CLUSTER.run_on_head(["scontrol", "update", "NodeName=node3", "State=DRAIN",
                             'Reason=bad "dimm"; $(reboot)'])
        newest = fleet([rank("node1", total=99), rank("node2", ratio=1.8, lower=1.7, slow=True),
                        rank("node3", total=99), rank("node4")])
        paths = write_fleets(self.folder, [newest])
        result, _ = CLUSTER.run_on_head([sys.executable, ARGS.drain, "--apply",
                                         "--max-drain", "2", *paths])
        self.assertEqual(result.returncode, STATUS["ok"], result.stdout + result.stderr)
        states = self.states()
        self.assertEqual(states["node1"][0], "drained")
        self.assertRegex(states["node1"][1], r"^scenebench: WRONG TOTAL 99 kind 1 fleet "
                                             r"[0-9a-f]{12} 2027-01-05$")
        self.assertRegex(states["node2"][1], r"^scenebench: SLOW 1\.80x kind 1 \(95% lower "
                                             r"1\.70\) fleet [0-9a-f]{12} 2027-01-05$")
        self.assertEqual(states["node3"], ("drained", 'bad "dimm"; $(reboot)'))
        self.assertEqual(states["node4"][0], "idle")
        # Two passing fleets later, the nodes it drained are back; node3 is not.
        passing = fleet([rank(f"node{i}") for i in range(1, 5)], date="2027-01-06T02:00:00Z")
        paths = write_fleets(self.folder, [newest, passing, passing])
        result, _ = CLUSTER.run_on_head([sys.executable, ARGS.drain, "--apply", *paths])
        self.assertEqual(result.returncode, STATUS["ok"], result.stdout + result.stderr)
        states = self.states()
        self.assertEqual([states[f"node{i}"][0] for i in range(1, 5)],
                         ["idle", "idle", "drained", "idle"], states)

    def test_the_health_check_drains_and_resumes_its_node(self):
        info = subprocess.run([os.path.join(os.path.dirname(ARGS.binary), "scenebench-info"),
                               "--json"], capture_output=True, text=True,
                              env={**os.environ, "OMP_NUM_THREADS": "1"}, check=True)
        build = json.loads(info.stdout)["build_id"]

        def reference(median):
            ranks = [dict(rank(f"node{i}"), build_id=build) for i in range(1, 5)]
            path = os.path.join(self.folder, f"reference-{median}.json")
            kinds = [{"kind": 1, "node_count": 4, "judged": True, "median_wall_seconds": median,
                      "threads": 1}]
            with open(path, "w") as f:
                json.dump(fleet(ranks, kinds=kinds), f)
            return path

        def check(median):
            result = drain("--health-check", "--reference", reference(median), "--apply",
                           "--binary", ARGS.binary, on="node4")
            self.assertEqual(result.returncode, STATUS["ok"], result.stdout + result.stderr)
            return self.states()["node4"]

        # A kind whose median is a tenth of this node's time: drained at once.
        state, reason = check(0.01)
        self.assertEqual(state, "drained", reason)
        self.assertRegex(reason, r"^scenebench: SLOW [0-9.]+x kind 1 \(95% lower [0-9.]+\) "
                                 r"check against fleet [0-9a-f]{12} 2027-01-05$")
        # Two passing checks, the first counted in its reason, resume it.
        state, reason = check(1000.0)
        self.assertEqual(state, "drained")
        self.assertTrue(reason.endswith(" passed 1/2"), reason)
        self.assertEqual(check(1000.0)[0], "idle")


def main():
    global ARGS, CLUSTER, KNOWN, STATUS
    parser = argparse.ArgumentParser()
    parser.add_argument("--drain", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--facts", required=True)
    parser.add_argument("--cluster", metavar="WORK")
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as f:
        facts = json.load(f)
    KNOWN, STATUS = facts["known_total"], facts["exit_statuses"]
    if not ARGS.cluster:
        program = unittest.main(argv=[sys.argv[0], "-v", "Plans", *rest], exit=False)
        return 0 if program.result.wasSuccessful() else 1
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import slurm_cluster
    import virtual_cluster
    why = virtual_cluster.missing()
    if why:
        print(f"not run: {why}")
        return SKIPPED
    os.makedirs(ARGS.cluster, exist_ok=True)
    work = slurm_cluster.daemons_folder(ARGS.cluster)
    virtual_cluster.remove_stale(work)

    def interrupted(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    with tempfile.TemporaryDirectory(dir=work, prefix=f"cluster-{os.getpid()}-") as folder:
        os.chmod(folder, 0o755)  # munged's socket lies below it
        with virtual_cluster.VirtualCluster(folder, nodes=4, shared_processors=1) as cluster:
            CLUSTER = cluster
            try:
                program = unittest.main(argv=[sys.argv[0], "-v", "InSlurm", *rest], exit=False)
            except KeyboardInterrupt:
                return 143
            return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
