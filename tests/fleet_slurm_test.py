"""scenebench-mpi under Slurm, as clusters run it: a one-node cluster of its
own on loopback (MpiDefault=none), srun with the configured MPI's PMI plugin
and --cpus-per-task, an sbatch script, srun without a plugin refused, and a
rank that dies or stops ending the step in bounded time. Skipped, naming what
is missing, where the daemons are not installed or cannot be started."""

import argparse
import json
import os
import re
import signal
import sys
import tempfile
import time
import unittest

import jsonschema

import fleet_timing  # beside this file
import slurm_cluster

ARGS = None
CLUSTER = None
KNOWN_TOTAL = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test
ROW = re.compile(r"^ +([0-9]+)  (\S+) +([0-9]+) +([0-9]+|-)  (\S+) +([0-9.]+) +([0-9.]+|-)  (.*)$",
                 re.M)
# Every srun bounded by Slurm itself as well as by the test.
SRUN = ["srun", "--time=2", "--kill-on-bad-exit=1"]


# A healthy step of three tasks here, run once, sets it.
rank_timeout = fleet_timing.RankTimeout(
    lambda: CLUSTER.run([*SRUN, plugin(), "-n", "3", ARGS.fixture, "--repeat", "1"], timeout=600))


def plugin():
    return f"--mpi={slurm_cluster.PLUGINS[ARGS.mpi_flavour]}"


class UnderSlurm(unittest.TestCase):
    def test_srun_with_the_plugin_and_processors_per_task(self):
        with tempfile.TemporaryDirectory(dir=CLUSTER.folder) as tmp:
            path = os.path.join(tmp, "fleet.json")
            result = CLUSTER.run([*SRUN, plugin(), "-n", "3", "--cpus-per-task=2", ARGS.fleet,
                                  "--repeat", "1", "--json", path], timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            rows = ROW.findall(result.stdout)
            self.assertEqual([int(r[0]) for r in rows], [0, 1, 2], result.stdout)
            if CLUSTER.binds:  # each task bound to its two processors
                self.assertEqual({(r[2], r[3]) for r in rows}, {("2", "2")}, result.stdout)
            self.assertIn(f"every total is {KNOWN_TOTAL}", result.stdout)
            with open(path) as f:
                report = json.load(f)
            with open(ARGS.schema) as f:
                jsonschema.validate(report, json.load(f))
            self.assertEqual(len(report["ranks"]), 3)

    def test_an_sbatch_script(self):
        with tempfile.TemporaryDirectory(dir=CLUSTER.folder) as tmp:
            script = os.path.join(tmp, "fleet.sh")
            with open(script, "w") as f:
                f.write(f"""#!/bin/sh
#SBATCH --ntasks=3 --cpus-per-task=2 --time=2
#SBATCH --output={tmp}/fleet.out
export OMP_NUM_THREADS=$SLURM_CPUS_PER_TASK
srun {plugin()} --kill-on-bad-exit=1 {ARGS.fleet} --repeat 1 --json {tmp}/fleet.json
""")
            result = CLUSTER.run(["sbatch", "--wait", script], timeout=300)
            with open(os.path.join(tmp, "fleet.out")) as f:
                output = f.read()
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr + output)
            self.assertEqual([int(r[0]) for r in ROW.findall(output)], [0, 1, 2], output)
            self.assertEqual({r[2] for r in ROW.findall(output)}, {"2"}, "threads per task")
            self.assertIn(f"every total is {KNOWN_TOTAL}", output)
            self.assertTrue(os.path.exists(os.path.join(tmp, "fleet.json")))

    def test_srun_without_a_plugin_is_refused(self):
        with tempfile.TemporaryDirectory(dir=CLUSTER.folder) as tmp:
            path = os.path.join(tmp, "fleet.json")
            result = CLUSTER.run([*SRUN, "--mpi=none", "-n", "3", ARGS.fleet, "--json", path])
            self.assertNotEqual(result.returncode, 0)
            told = [line for line in result.stderr.splitlines() if "scenebench-mpi:" in line]
            self.assertEqual(told, ["scenebench-mpi: srun started 3 tasks (SLURM_STEP_NUM_TASKS) "
                                    "without a PMI plugin to join them into one MPI world: give "
                                    "srun --mpi=pmix for Open MPI, --mpi=pmi2 for MPICH"],
                             result.stderr)
            self.assertIn("exit code 5", result.stderr)
            self.assertEqual(ROW.findall(result.stdout), [])
            self.assertEqual(os.listdir(tmp), [], "no JSON")

    def test_a_rank_that_dies_or_stops_ends_the_step_in_bounded_time(self):
        timeout = rank_timeout()
        for variable, told in (("FLEET_FIXTURE_DIE_RANK", r"task 1: Killed"),
                               ("FLEET_FIXTURE_STOP_RANK",
                                rf"rank\(s\) 1 \(\S+\) sent nothing with its results within "
                                rf"{timeout} s")):
            with self.subTest(variable=variable):
                CLUSTER.env[variable] = "1"
                try:
                    start = time.monotonic()
                    result = CLUSTER.run([*SRUN, plugin(), "-n", "3", ARGS.fixture, "--repeat", "1",
                                          "--timeout", str(timeout)], timeout=300 + 4 * timeout)
                finally:
                    del CLUSTER.env[variable]
                self.assertLess(time.monotonic() - start, 60 + 3 * timeout)
                self.assertNotEqual(result.returncode, 0)
                self.assertRegex(result.stderr, told)
                self.assertNotIn("every total is", result.stdout)


def main():
    global ARGS, CLUSTER, KNOWN_TOTAL
    parser = argparse.ArgumentParser()
    for option in ("--fleet", "--fixture", "--mpi-flavour", "--schema", "--facts", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as facts_file:
        KNOWN_TOTAL = json.load(facts_file)["known_total"]
    why = slurm_cluster.missing()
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
    with tempfile.TemporaryDirectory(dir=work, prefix="slurm-") as folder:
        os.chmod(folder, 0o755)  # munged's socket lies below it
        try:
            CLUSTER = slurm_cluster.Cluster(folder, cpus=6).__enter__()
        except RuntimeError as error:
            print(f"not run: the cluster did not start: {error}")
            return SKIPPED
        # A test ended by its timeout leaves through the cluster's stop, at once:
        # unittest takes a SystemExit for one test's error and goes on to the
        # next, but stops the run on a KeyboardInterrupt.

        def interrupted(*_):
            raise KeyboardInterrupt
        signal.signal(signal.SIGTERM, interrupted)
        try:
            CLUSTER.env.update(OMP_NUM_THREADS="2", OMPI_MCA_oob_tcp_if_include="lo",
                               OMPI_MCA_btl_tcp_if_include="lo", PMIX_MCA_ptl_tcp_if_include="lo")
            program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
            return 0 if program.result.wasSuccessful() else 1
        except KeyboardInterrupt:
            print("ended by a signal: the cluster is taken down")
            return 143
        finally:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            CLUSTER.stop()


if __name__ == "__main__":
    sys.exit(main())
