"""The statistics of a scaling report: each thread count's median wall time,
speedup and efficiency, the bound that the static division of the passes
sets, and whether every run printed the known total."""

import math
import statistics

from scenebench_tools.core.facts import load_facts

PASS_COUNT = load_facts()["pass_count"]


def static_bound(threads):
    """The speedup the static division of the passes allows at most."""
    return PASS_COUNT / math.ceil(PASS_COUNT / threads)


def static_bound_rows(top):
    """The static division's bound at 1 to top threads, as a chart's data:
    "N BOUND", a line each."""
    return "\n".join(f"{n} {static_bound(n):.6f}" for n in range(1, top + 1))


def validity(runs, context):
    """None where every run printed the known total, else why the report is invalid."""
    known = context.get("known_total")
    if not isinstance(known, int):
        return "the build's companion names no known total, so no run can be validated"
    wrong = sorted({r["total"] for r in runs if r["total"] != known})
    if wrong:
        return f"total {', '.join(map(str, wrong))} is not the known total {known}"
    return None


def summarize(runs, thread_counts):
    walls = {n: [r["wall"] for r in runs if r["threads"] == n] for n in thread_counts}
    baseline = statistics.median(walls[1])
    rows = []
    for n in thread_counts:
        median = statistics.median(walls[n])
        rows.append({
            "threads": n,
            "median": median,
            "speedup": baseline / median,
            "speedup_low": baseline / max(walls[n]),
            "speedup_high": baseline / min(walls[n]),
            "efficiency": baseline / median / n,
            "bound": static_bound(n),
        })
    return rows
