#!/usr/bin/python3
"""scenebench-mpi on a virtual cluster of many nodes (32 by default) that
share this machine's processors: one rank per node, then several. No timing
is judged there (the nodes share processors); what is checked is that the
fleet ends, names every host and gets every total right, and what is measured
is what it costs: the launch to the end, the JSON's size, the table's length.

  bench/virtual_cluster_at_scale.py --fleet build/scenebench-mpi [--mpi-flavour openmpi]
      [--nodes 32] [--ranks-per-node 1 4]

Needs root and the virtual cluster's packages (docs/cluster.md)."""

import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import slurm_cluster  # noqa: E402
import virtual_cluster  # noqa: E402
from virtual_cluster_test import TRANSPORTS  # noqa: E402


def run(cluster, args, folder, per_node):
    path = os.path.join(folder, f"fleet-{per_node}.json")
    command = ["srun", f"--mpi={slurm_cluster.PLUGINS[args.mpi_flavour]}",
               f"--nodes={len(cluster.nodes)}", f"--ntasks-per-node={per_node}",
               "--cpus-per-task=1", "--time=10", "--kill-on-bad-exit=1",
               args.fleet, "--repeat", "1", "--json", path]
    env = {"OMP_NUM_THREADS": "1", **TRANSPORTS[args.mpi_flavour]}
    result, seconds = cluster.run_on_head(command, env=env, timeout=1800)
    ranks = len(cluster.nodes) * per_node
    problems = []
    if result.returncode != 0:
        problems.append(f"status {result.returncode}")
    report = None
    if os.path.exists(path):
        with open(path) as f:
            report = json.load(f)
    else:
        problems.append("no JSON")
    if report:
        hosts = {r["host"] for r in report["ranks"]}
        if hosts != {n.name for n in cluster.nodes}:
            problems.append(f"hosts named: {sorted(hosts)}")
        if len(report["ranks"]) != ranks or not report["every_total_right"]:
            problems.append("ranks or totals wrong")
    print(f"| {len(cluster.nodes)} | {per_node} | {ranks} | {seconds:.1f} | "
          f"{os.path.getsize(path) / 1e3 if report else 0:.0f} | "
          f"{len(result.stdout.splitlines())} | {'; '.join(problems) or 'ok'} |", flush=True)
    if problems:
        print(result.stdout[-3000:], result.stderr[-3000:], file=sys.stderr)
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fleet", required=True)
    parser.add_argument("--mpi-flavour", default="openmpi", choices=sorted(slurm_cluster.PLUGINS))
    parser.add_argument("--nodes", type=int, default=32)
    parser.add_argument("--ranks-per-node", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "scenebench-scale"))
    args = parser.parse_args()
    why = virtual_cluster.missing()
    if why:
        sys.exit(f"virtual_cluster_at_scale: cannot run: {why}")
    os.makedirs(args.work, exist_ok=True)
    work = slurm_cluster.daemons_folder(args.work)
    virtual_cluster.remove_stale(work)
    with tempfile.TemporaryDirectory(dir=work, prefix=f"cluster-{os.getpid()}-") as folder:
        os.chmod(folder, 0o755)
        most = max(args.ranks_per_node)
        with virtual_cluster.VirtualCluster(folder, nodes=args.nodes,
                                            shared_processors=most) as cluster:
            cluster.wait_until_idle(timeout=300)
            print("| nodes | ranks per node | ranks | srun to its end (s) | JSON (kB) | "
                  "table lines | checked |\n|---:|---:|---:|---:|---:|---:|---|", flush=True)
            ok = all([run(cluster, args, folder, per_node) for per_node in args.ranks_per_node])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
