"""This node's own check, as slurmd's HealthCheckProgram runs it on an idle
node: the benchmark run alone, its kind found in a reference fleet, and each
run's time judged against that kind's median."""

import math
from typing import NamedTuple

from scenebench_tools.core.facts import load_facts
from scenebench_tools.core.files import ReportError
from scenebench_tools.drain.fleets import NodeResult
from scenebench_tools.report.runs import build_context, run_once


class Kind(NamedTuple):
    number: int
    size: int           # its nodes in the reference fleet
    median: float       # its median wall seconds there
    slow_above: float   # a check's lower bound above this is SLOW
    threads: int


def median_lower_bound_rank(n):
    """The largest k with P(Binomial(n, 1/2) < k) <= 0.05, as the fleet's
    verdicts take it: the k-th smallest of n values is a one-sided 95% lower
    bound of their median; 0 where n is too few for one."""
    below = 0.0
    for k in range(n):
        term = math.comb(n, k) / 2.0 ** n
        if below + term > 0.05:
            return k
        below += term
    return n


def kind_of(reference, node, context):
    """The kind of the reference fleet this node belongs to: its own where it
    ran in it, else the one of its processor, processors and kernel."""
    data = reference.data
    kinds = {k["kind"]: k for k in data["kinds"]}
    if node in reference.nodes:
        found = kinds[reference.nodes[node].kind]
    else:
        alike = [k for k in data["kinds"]
                 if (k["processor"], k["usable_processors"], k["kernel_release"])
                 == (context.get("processor"), context.get("usable_processors"),
                     context.get("kernel_release"))]
        if not alike:
            raise ReportError(
                f"no kind of fleet {reference.fleet_id} is like this node "
                f"({context.get('processor')}, {context.get('usable_processors')} processors, "
                f"{context.get('kernel_release')}): nothing judged")
        found = alike[0]
    if not found.get("judged") or not found.get("median_wall_seconds"):
        raise ReportError(f"kind {found['kind']} of fleet {reference.fleet_id} has no median "
                          "its nodes were judged by: nothing judged")
    ranks = [r for r in data["ranks"] if r["kind"] == found["kind"]]
    builds = {r["build_id"] for r in ranks}
    if context["build_id"] not in builds:
        raise ReportError(f"fleet {reference.fleet_id} ran build {', '.join(sorted(builds))}, "
                          f"this scenebench is build {context['build_id']}: nothing judged")
    # Slower than the threshold, and than every sibling that passed.
    siblings = [r["ratio_to_kind_median"] for r in ranks
                if r.get("ratio_to_kind_median") is not None and not r["slow"]]
    slow_above = max([1.0 + data["slow_threshold_percent"] / 100.0] + siblings)
    return Kind(found["kind"], found["node_count"], found["median_wall_seconds"], slow_above,
                found["threads"])


def check(binary, reference, node, rounds):
    """This node's result: rounds runs of binary with its kind's threads,
    each run's time over the kind's median."""
    context = build_context(binary)
    kind = kind_of(reference, node, context)
    known = load_facts()["known_total"]
    times, wrong = [], None
    for _ in range(rounds):
        status, wall, total, result, _quiet = run_once(binary, kind.threads)
        if status != 0 or total is None:
            raise ReportError(f"{binary} exited with status {status} and printed no total: "
                              "nothing judged")
        if total != known and wrong is None:
            wrong = total
        times.append(wall)
    ratios = sorted(t / kind.median for t in times)
    middle = len(ratios) // 2
    ratio = ratios[middle] if len(ratios) % 2 else (ratios[middle - 1] + ratios[middle]) / 2
    k = median_lower_bound_rank(len(ratios))
    lower = ratios[k - 1] if k else None
    slow = wrong is None and lower is not None and lower > kind.slow_above
    return NodeResult(node, kind.number, wrong, slow, ratio, lower), kind
