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
    """The static division's bound from 1 to top threads, as a chart's data
    drawn in steps: "N BOUND", a line where the bound changes (it is
    PASS_COUNT from PASS_COUNT threads on) and one at top, so that the data
    stays small however large top is."""
    counts = [n for n in range(1, min(top, PASS_COUNT) + 1)
              if n == 1 or static_bound(n) != static_bound(n - 1)]
    if counts[-1] != top:
        counts.append(top)
    return "\n".join(f"{n} {static_bound(n):.6f}" for n in counts)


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
