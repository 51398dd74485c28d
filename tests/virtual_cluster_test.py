"""scenebench-mpi across hosts: one rank per node of a virtual cluster
(network namespaces on a bridge, one slurmd each) under srun with the
configured MPI's plugin, its traffic on TCP across the links. A healthy fleet
names every host and flags none; nodes that share a host name are told
apart; a node with busy processors is flagged SLOW; a rank of another build
is named and no timing; a link cut in mid-run, a node killed outright and a
link delayed by 20 ms each end as they should, in bounded time. Skipped,
naming why, where root, network namespaces or the packages are missing.

--measure COUNT runs COUNT healthy fleets and COUNT with half of one node's
processors busy, and prints in how many the SLOW verdict was wrong and the
ratio bounds it came from, on this machine (at --slow-threshold PERCENT, or
the tests' own). --rank-timeout SECONDS sets the fleet's --timeout in the
fault tests, whose times to the end it prints."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

import fleet_timing  # beside this file
import slurm_cluster
import virtual_cluster

ARGS = None
CLUSTER = None
FACTS = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test
TRANSPORTS = virtual_cluster.TRANSPORTS
# Open MPI 4.1 under Slurm's PMIx crashes at start-up over a link of a few
# milliseconds unless the step's PMIx servers talk through slurmd.
LATENCY_SETTINGS = {"openmpi": {"SLURM_PMIX_DIRECT_CONN": "false"}, "mpich": {}}


def slow_threshold():
    """SLOW's threshold in the tests (unless --slow-threshold gives one):
    between the ratio bounds that a shared virtual machine's noise gave healthy
    nodes here (up to 1.2) and those of a node with half its processors busy,
    whose rounds take 1.5 to 2 times as long (docs/cluster.md has the figures).
    With two nodes a round's median is the mean of both nodes' times, which
    narrows both: twice as long is a ratio of 2 / 1.5."""
    if ARGS.slow_threshold is not None:
        return ARGS.slow_threshold
    return 20 if len(CLUSTER.nodes) == 2 else 30


def fleet_command(folder, rounds=1, timeout=None, multi_program=None):
    """srun of one rank per node with the node's processors, and the JSON's path."""
    per_node = len(CLUSTER.nodes[0].processors)
    path = os.path.join(folder, "fleet.json")
    arguments = ["--repeat", str(rounds), "--json", path,
                 "--slow-threshold", str(slow_threshold())]
    if timeout:
        arguments += ["--timeout", str(timeout)]
    srun = ["srun", f"--mpi={slurm_cluster.PLUGINS[ARGS.mpi_flavour]}",
            f"--nodes={len(CLUSTER.nodes)}", "--ntasks-per-node=1", f"--cpus-per-task={per_node}",
            "--time=5", "--kill-on-bad-exit=1"]
    if multi_program:
        with open(os.path.join(folder, "multi.conf"), "w") as f:
            for ranks, binary in multi_program:
                f.write(f"{ranks} {binary} {' '.join(arguments)}\n")
        return [*srun, "--multi-prog", os.path.join(folder, "multi.conf")], path
    return [*srun, ARGS.fleet, *arguments], path


def two_kinds_command(folder, rounds):
    """srun of a heterogeneous job over the nodes: the first half's ranks with a
    thread per processor, the rest's with half as many (two threads on one
    processor where the nodes have one): two kinds of rank. The JSON's path."""
    per_node = len(CLUSTER.nodes[0].processors)
    half = len(CLUSTER.nodes) // 2
    path = os.path.join(folder, "fleet.json")
    arguments = [ARGS.fleet, "--repeat", str(rounds), "--json", path,
                 "--slow-threshold", str(slow_threshold())]
    components = []
    for nodes, threads in ((half, per_node), (len(CLUSTER.nodes) - half, per_node // 2 or 2)):
        components.append([f"--mpi={slurm_cluster.PLUGINS[ARGS.mpi_flavour]}", "--time=5",
                           "--kill-on-bad-exit=1", f"--nodes={nodes}", "--ntasks-per-node=1",
                           f"--cpus-per-task={per_node}", "env", f"OMP_NUM_THREADS={threads}",
                           *arguments])
    command = ["srun", *components[0], ":", *components[1]]
    return command, path


# How long srun may stay once the fleet has written its JSON: Slurm 22.05's
# PMIx plugin can leave srun of a heterogeneous step waiting for good in
# pmixp_abort_agent_stop after every task of the step has ended (seen in
# about 1 run of 10 on a busy machine, the step then ended by its time limit).
HET_SRUN_GRACE = 20


def run_two_kinds(rounds):
    """(result, report): the heterogeneous fleet's srun, stopped
    where it stays HET_SRUN_GRACE seconds past the fleet's end; its output
    is then what it printed until then, and its status None."""
    with tempfile.TemporaryDirectory(dir=ARGS.work) as folder:
        command, path = two_kinds_command(folder, rounds=rounds)
        srun = CLUSTER.start_on_head(command, env=fleet_env())
        written, hung = None, False
        deadline = time.monotonic() + 900
        while srun.poll() is None and time.monotonic() < deadline:
            if written is None and os.path.exists(path):
                written = time.monotonic()
            if written is not None and time.monotonic() - written > HET_SRUN_GRACE:
                hung = True
                break
            time.sleep(0.2)
        if srun.poll() is None:
            virtual_cluster.stop_process(srun)
        stdout, stderr = srun.communicate()
        returncode = None if hung else srun.returncode
        report = None
        if os.path.exists(path):
            with open(path) as f:
                report = json.load(f)
        if hung:
            print(f"measured: srun stayed {HET_SRUN_GRACE} s past the fleet's end (Slurm's "
                  "PMIx abort agent in a heterogeneous step): stopped by the test")
        return subprocess.CompletedProcess(command, returncode, stdout, stderr), report


def half_of_processors(node):
    """Half of the node's processors, rounded up: busy loops there slow its
    rank, whose threads share the node's processors evenly, by half or more."""
    return node.processors[:(len(node.processors) + 1) // 2]


def bounds(report):
    """Each rank's host and ratio bound ("-" for a rank alone in its kind)."""
    def bound(rank):
        return "-" if rank["ratio_lower_bound"] is None else f"{rank['ratio_lower_bound']:.3f}"
    return ", ".join(f"{r['host']} {bound(r)}" for r in report["ranks"])


def fleet_env(extra=None):
    return {"OMP_NUM_THREADS": str(len(CLUSTER.nodes[0].processors)),
            **TRANSPORTS[ARGS.mpi_flavour], **(extra or {})}


def run_fleet(rounds=1, timeout=None, env=None, **options):
    with tempfile.TemporaryDirectory(dir=ARGS.work) as folder:
        command, path = fleet_command(folder, rounds=rounds, timeout=timeout, **options)
        result, seconds = CLUSTER.run_on_head(command, env=fleet_env(env), timeout=900)
        report = None
        if os.path.exists(path):
            with open(path) as f:
                report = json.load(f)
        return result, report, seconds


# A fleet's rounds where its verdicts are to be judged, and where five leave
# them in doubt: a node's ratio bound from five rounds is their smallest, so a
# healthy node whose rounds a neighbour on the machine slowed for a second can
# come out over the threshold, and a slow one under it. The test then runs the
# fleet again with three times the rounds, whose bound is their sixth
# smallest, before it judges.
ROUNDS, MORE_ROUNDS = 5, 15


def conclusively(run, expected_slow):
    """run(rounds) -> (result, report, ...); run at ROUNDS, and again at
    MORE_ROUNDS where the SLOW hosts are not expected_slow. The last run's."""
    outcome = run(ROUNDS)
    report = outcome[1]
    if report is not None and slow_hosts(report) != sorted(expected_slow):
        print(f"measured: inconclusive at {ROUNDS} rounds (ratio bounds {bounds(report)}); "
              f"again at {MORE_ROUNDS}")
        outcome = run(MORE_ROUNDS)
    return outcome


def slow_hosts(report):
    return sorted(r["host"] for r in report["ranks"] if r["slow"])


# Twice a healthy fleet's time here, at least 3 s: the bound on a silent rank
# (or --rank-timeout's).
healthy_rank_timeout = fleet_timing.RankTimeout(lambda: run_fleet(rounds=1)[0])


def rank_timeout():
    return ARGS.rank_timeout or healthy_rank_timeout()


class AcrossHosts(unittest.TestCase):
    def setUp(self):
        CLUSTER.wait_until_idle()

    def assert_healthy(self, result, report):
        """A healthy fleet's end; a status of None is srun's that the test
        had to stop after the fleet's end (run_two_kinds)."""
        output = result.stdout + result.stderr
        if result.returncode is not None:
            self.assertEqual(result.returncode, 0, output)
        self.assertIn(f"every total is {FACTS['known_total']}", result.stdout)
        with open(ARGS.schema) as f:
            jsonschema.validate(report, json.load(f))
        self.assertEqual(sorted(r["host"] for r in report["ranks"]),
                         sorted(n.name for n in CLUSTER.nodes), output)
        self.assertEqual(len(report["nodes"]), len(CLUSTER.nodes), "one context per host")

    def test_a_healthy_fleet_names_every_host_and_flags_none(self):
        result, report, seconds = conclusively(lambda rounds: run_fleet(rounds=rounds), [])
        self.assert_healthy(result, report)
        print(f"measured: ratio bounds {bounds(report)} (SLOW above {1 + slow_threshold() / 100}); "
              f"the fleet {seconds:.1f} s from srun to its end")
        self.assertEqual([r["rank"] for r in report["ranks"] if r["slow"]], [], result.stdout)
        self.assertNotIn("SLOW", result.stdout)

    def test_nodes_that_share_a_host_name_are_told_apart(self):
        for node in CLUSTER.nodes:
            CLUSTER.set_host_name(node.name, "vm")
        try:
            result, report, _ = run_fleet()
        finally:
            for node in CLUSTER.nodes:
                CLUSTER.set_host_name(node.name, node.name)
        count = len(CLUSTER.nodes)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(sorted(report["nodes"]), [f"vm (node {i + 1})" for i in range(count)])
        self.assertEqual(sorted(r["node"] for r in report["ranks"]), sorted(report["nodes"]))
        self.assertIn(f"{count} nodes share the host name vm", "\n".join(report["warnings"]))

    def test_a_node_with_busy_processors_is_slow(self):
        node = CLUSTER.nodes[-1]
        # Three loops on each of its processors, which leave the rank a
        # quarter of each at most: its rounds take about four times as long,
        # far above the threshold whatever the other processors of the machine
        # do. With loops on half of them, the busy node's bound was seen at
        # 1.29, under the threshold, while other work ran on the machine's
        # other processors; with one loop (leaving it half) on two nodes of
        # one processor, the other node's own noise hid it in a round.
        loops = CLUSTER.busy(node.name, 3 * node.processors)
        try:
            result, report, _ = conclusively(lambda rounds: run_fleet(rounds=rounds), [node.name])
        finally:
            for loop in loops:
                virtual_cluster.stop_process(loop)
        self.assert_healthy(result, report)
        print(f"measured: ratio bounds {bounds(report)} (SLOW above {1 + slow_threshold() / 100})")
        self.assertEqual(slow_hosts(report), [node.name], result.stdout)

    def test_a_rank_of_another_build_is_named_and_no_timing(self):
        if not ARGS.other_build:
            self.skipTest("no other build of scenebench-mpi was given (--other-build)")
        last = len(CLUSTER.nodes) - 1
        result, report, _ = run_fleet(multi_program=[(f"0-{last - 1}", ARGS.fleet),
                                                     (str(last), ARGS.other_build)])
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, FACTS["exit_statuses"]["mixed_builds"], output)
        self.assertRegex(result.stdout,
                         rf"OTHER BUILD on rank\(s\) {last} \({CLUSTER.nodes[-1].name}\): "
                         r"build_id \S+ \(the fleet's: \S+\)")
        other = [r for r in report["ranks"] if r["other_build"]]
        self.assertEqual([r["rank"] for r in other], [last], output)
        self.assertIsNone(other[0]["ratio_to_fleet_median"])
        self.assertFalse(report["every_build_same"])

    def test_two_kinds_of_node_in_a_heterogeneous_job(self):
        # Half the nodes' ranks with half the threads: slower by design, a kind
        # of their own, and not SLOW; the job's two components named. Then one
        # node of the faster kind made slow is flagged alone, where its kind
        # has another node to be judged against.
        half = len(CLUSTER.nodes) // 2
        faster, slower = CLUSTER.nodes[:half], CLUSTER.nodes[half:]
        for busy in [[]] + ([[faster[-1]]] if len(faster) > 1 else []):
            loops = [loop for node in busy for loop in CLUSTER.busy(node.name, 3 * node.processors)]
            try:
                result, report = conclusively(run_two_kinds, [node.name for node in busy])
            finally:
                for loop in loops:
                    virtual_cluster.stop_process(loop)
            with self.subTest(busy=[node.name for node in busy]):
                self.assert_healthy(result, report)
                print(f"measured: ratio bounds {bounds(report)}; kinds "
                      f"{[(k['nodes'], k['ratio_to_fastest_kind']) for k in report['kinds']]}")
                kinds = {k["kind"]: k for k in report["kinds"]}
                self.assertEqual(len(kinds), 2, result.stdout)
                for ranks, nodes, component in ((range(half), faster, "component 0"),
                                                (range(half, len(CLUSTER.nodes)), slower,
                                                 "component 1")):
                    kind = kinds[report["ranks"][ranks[0]]["kind"]]
                    self.assertEqual(kind["node_count"], len(nodes))
                    self.assertEqual({report["ranks"][r]["host"] for r in ranks},
                                     {node.name for node in nodes})
                    self.assertEqual(kind["components"], [component])
                    self.assertEqual({report["ranks"][r]["component"] for r in ranks}, {component})
                    self.assertEqual(kind["judged"], len(nodes) > 1)
                self.assertIn("parts of the job:\n  component 0: ", result.stdout)
                self.assertEqual(slow_hosts(report), sorted(node.name for node in busy),
                                 result.stdout)
        if len(faster) < 2:
            print("not run: a slow node of the faster kind needs two nodes of it (4 nodes)")

    def fault_in_mid_run(self, fault, repair, env=None):
        """Starts a long fleet, brings on the fault once its rounds are under
        way, checks that the job ends in bounded time, failed, and wrote no
        JSON, and returns the launcher's output."""
        timeout = rank_timeout()
        with tempfile.TemporaryDirectory(dir=ARGS.work) as folder:
            command, path = fleet_command(folder, rounds=50, timeout=timeout)
            srun = CLUSTER.start_on_head(command, env=fleet_env(env))
            try:
                # As long as a healthy fleet of one round takes: the ranks are
                # in their rounds, past MPI_Init, which no timeout covers.
                time.sleep(healthy_rank_timeout() / 2)
                fault()
                faulted = time.monotonic()
                stdout, stderr = srun.communicate(timeout=120 + 4 * timeout)
                seconds = time.monotonic() - faulted
            finally:
                virtual_cluster.stop_process(srun)
                repair()
            wrote = os.path.exists(path)
        print(f"measured: {self.id().rsplit('.', 1)[1]} under {ARGS.mpi_flavour}: status "
              f"{srun.returncode}, {seconds:.1f} s from the fault to the launcher's end "
              f"(--timeout {timeout})")
        self.assertNotEqual(srun.returncode, 0, stdout + stderr)
        self.assertNotIn("every total is", stdout)
        self.assertFalse(wrote, "no JSON from a fleet that did not finish")
        self.assertLess(seconds, 60 + 3 * timeout, stdout + stderr)
        return stdout, stderr

    def test_a_link_cut_in_mid_run_ends_the_job(self):
        name = CLUSTER.nodes[-1].name
        _, stderr = self.fault_in_mid_run(lambda: CLUSTER.cut(name), lambda: CLUSTER.restore(name))
        self.assertRegex(stderr, r"scenebench-mpi: rank\(s\) .* within [0-9]+ s")

    def test_a_node_killed_ends_the_job(self):
        name = CLUSTER.nodes[-1].name
        self.fault_in_mid_run(lambda: CLUSTER.kill_node(name), lambda: CLUSTER.restart_node(name))

    def test_a_delayed_link_slows_the_round_starts_not_the_result(self):
        name = CLUSTER.nodes[-1].name
        CLUSTER.delay(name, 20, 5)
        try:
            trip = CLUSTER.round_trip_ms("node1" if name != "node1" else "head", name)
            result, report, seconds = run_fleet(rounds=3, env=LATENCY_SETTINGS[ARGS.mpi_flavour])
        finally:
            CLUSTER.undelay(name)
        self.assertGreater(trip, 30, "the link is delayed both ways")
        self.assert_healthy(result, report)
        print(f"measured: a round trip of {trip:.1f} ms to {name}; round starts up to "
              f"{1e3 * max(report['round_start_spread_seconds']):.1f} ms apart; the fleet "
              f"{seconds:.1f} s from srun to its end")
        # The go-ahead reaches the delayed node at least 15 ms after the others.
        self.assertGreater(max(report["round_start_spread_seconds"]), 0.010, result.stdout)
        self.assertRegex(result.stdout, r"round starts: at most [0-9.]+ ms apart")


def measure(count):
    """Runs count healthy fleets and count with half of the last node's
    processors busy; prints each fleet's rounds and, per kind, in how many
    fleets the verdict was wrong, and the ratio bounds that decided it."""
    node = CLUSTER.nodes[-1]
    for label, processors in (("healthy", []), ("half busy", half_of_processors(node))):
        wrong, bounds = 0, []
        for _ in range(count):
            CLUSTER.wait_until_idle()
            loops = CLUSTER.busy(node.name, processors)
            try:
                result, report, _ = run_fleet(rounds=ROUNDS)
            finally:
                for loop in loops:
                    virtual_cluster.stop_process(loop)
            if result.returncode != 0 or report is None:
                print(f"{label}: a fleet failed: {result.stdout}{result.stderr}")
                continue
            print("rounds:", json.dumps({r["host"]: r["wall_seconds"] for r in report["ranks"]}))
            slow = sorted(r["host"] for r in report["ranks"] if r["slow"])
            wrong += slow != ([node.name] if processors else [])
            # Healthy: the largest bound of any rank; half busy: the busy node's.
            bounds.append(max(r["ratio_lower_bound"] for r in report["ranks"]
                              if r["host"] == node.name or not processors))
        print(f"{label} ({len(processors)} of {len(node.processors)} of {node.name}'s processors "
              f"busy): {wrong} of {count} fleets judged wrongly; ratio bounds "
              f"{min(bounds):.3f} to {max(bounds):.3f}")


def main():
    global ARGS, CLUSTER, FACTS
    parser = argparse.ArgumentParser()
    for option in ("--fleet", "--mpi-flavour", "--schema", "--facts", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--other-build")
    parser.add_argument("--nodes", type=int, default=4)
    parser.add_argument("--measure", type=int)
    parser.add_argument("--rank-timeout", type=int)
    parser.add_argument("--slow-threshold", type=float)
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as facts_file:
        FACTS = json.load(facts_file)
    why = virtual_cluster.missing()
    if why is None and ARGS.mpi_flavour not in slurm_cluster.PLUGINS:
        why = f"no srun plugin is known for this MPI ({ARGS.mpi_flavour})"
    if why:
        print(f"not run: {why}")
        return SKIPPED
    os.makedirs(ARGS.work, exist_ok=True)
    try:
        work = slurm_cluster.daemons_folder(ARGS.work)
    except RuntimeError as error:
        print(f"not run: {error}")
        return SKIPPED
    with virtual_cluster.cluster_folder(work) as folder:
        ARGS.work = folder
        with virtual_cluster.VirtualCluster(folder, nodes=ARGS.nodes) as cluster:
            CLUSTER = cluster
            print(f"virtual cluster: {len(cluster.nodes)} nodes of "
                  f"{len(cluster.nodes[0].processors)} processor(s), {cluster.subnet}")
            if ARGS.measure:
                measure(ARGS.measure)
                return 0
            try:
                program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
            except KeyboardInterrupt:
                print("ended by a signal: the cluster is taken down")
                return 143
            return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
