"""Whether a scaling report's runs can be read and give a timing: every
total, the report's and each run's, checked against the benchmark's known
total, never the report's word for it; and its wall seconds by thread count."""

import statistics

from scenebench_tools.core.facts import known_total
from scenebench_tools.core.values import is_count, is_time

# How far a report's summary may lie from what its runs give: its own
# rounding (6 decimals of seconds; a speedup from rounded medians).
SUMMARY_SECONDS = 2e-6
SUMMARY_SHARE = 1e-4


def walls(report):
    """Wall seconds per thread count, in the order of the repetitions."""
    by_threads = {}
    for run in sorted(report["runs"], key=lambda r: (r["threads"], r["repetition"])):
        by_threads.setdefault(run["threads"], []).append(run["wall_seconds"])
    return by_threads


def why_invalid(report):
    """Why the report cannot be compared, or None. Neither its verdict nor
    its known total is trusted: its own total and every run's are checked
    against the benchmark's known total, from the tools' facts."""
    if not report["valid"]:
        return report["invalid_because"] or "its total is wrong"
    known = known_total()
    claimed = report.get("known_total")
    if not isinstance(claimed, int) or isinstance(claimed, bool):
        return "it names no known total, so its runs cannot be checked"
    if claimed != known:
        return f"it names the known total {claimed}, not the benchmark's {known}"
    if "total" in report and report["total"] != known:
        return f"its total {report['total']!r} is not the known total {known}"
    wrong = [r for r in report["runs"] if r["total"] != known]
    if wrong:
        return (f"run threads={wrong[0]['threads']} repetition={wrong[0]['repetition']} printed "
                f"total {wrong[0]['total']}, not the known total {known}"
                + (f", and {len(wrong) - 1} more run(s) too" if len(wrong) > 1 else ""))
    missing = [t for t, w in walls(report).items() if len(w) < report["repeat"]]
    if missing or not report["runs"]:
        if not missing:
            return "no runs"
        return (f"missing runs at {', '.join(map(str, missing))} "
                + ("thread" if missing == [1] else "threads"))
    return summary_disagreement(report)


def summary_disagreement(report):
    """Where the report's own summary disagrees with its runs beyond its
    rounding, why; else None. Nothing shown or kept is taken from the
    summary: a median is its runs' median, and a summary that says
    otherwise makes the report INVALID."""
    by_threads = walls(report)
    medians = {n: statistics.median(w) for n, w in by_threads.items()}
    baseline = medians.get(1)  # the speedup's, at one thread
    for s in report.get("summary") or []:
        n, claimed = s.get("threads"), s.get("median_wall_seconds")
        if n not in medians:
            return f"its summary gives {n!r} thread(s), at which it has no run"
        median = medians[n]
        if not isinstance(claimed, (int, float)) or abs(claimed - median) > max(
                SUMMARY_SECONDS, SUMMARY_SHARE * median):
            return (f"its summary gives the median at {n} thread(s) as {claimed!r} s, but its "
                    f"runs' median is {median:.6f} s")
        speedup = s.get("speedup")
        if baseline and isinstance(speedup, (int, float)) and median > 0:
            expected = baseline / median
            if abs(speedup - expected) > SUMMARY_SHARE * expected + 1e-6:
                return (f"its summary gives the speedup at {n} thread(s) as {speedup!r}, but its "
                        f"runs give {expected:.6f}")
    return None


def unreadable_runs(report):
    """Why the report's runs cannot be read, naming the first run that
    cannot, or None where each has its thread count, repetition and a wall
    time that can be a time."""
    runs = report.get("runs")
    if not is_count(report.get("repeat")) or not isinstance(runs, list):
        return "its runs cannot be read"
    for number, r in enumerate(runs, start=1):
        if not (isinstance(r, dict) and is_count(r.get("threads"))
                and is_count(r.get("repetition"))):
            return f"its run {number} cannot be read"
        if not is_time(r.get("wall_seconds")):
            return (f"run threads={r['threads']} repetition={r['repetition']}: wall_seconds "
                    f"{r.get('wall_seconds')!r} is not a time (a finite number above 0)")
    return None


def invalid_reason(report):
    """Why a scaling report gives no timing, or None: runs that cannot be
    read or whose times cannot be times, a wrong total in any run or in the
    report, its own verdict, a known total not the benchmark's, or missing
    runs."""
    unreadable = unreadable_runs(report)
    if unreadable:
        return unreadable
    try:
        return why_invalid(report)
    except (KeyError, TypeError):
        return "its runs cannot be read"
