"""What the results site shows, from its inputs: a row per machine (a scaling
report), the medians side by side, the history of each host, and the
comparisons' and fleets' rows. INVALID reports are rows with their reason and
never a timing."""

import os
import statistics

from scenebench_tools.comparison import walls
from scenebench_tools.site_inputs import invalid_reason

# The columns of the machines' table, from the context, in order.
CONTEXT_COLUMNS = ("processor", "logical_processors", "usable_processors", "cpu_quota", "kernel",
                   "compiler", "openmp_runtime")
# Settings shown only where reports differ in them.
SETTINGS = ("openmp_proc_bind", "openmp_places", "openmp_environment", "march", "build_type")


def label_of(path, context):
    """A machine's name on the page: its host and the folder of its report."""
    folder = os.path.basename(os.path.dirname(os.path.abspath(path)))
    return f"{context.get('host_name', 'unknown host')} ({folder})"


def spread(values, median=None):
    """The runs' median (the report's own, where it gives one) and range."""
    return {"median": statistics.median(values) if median is None else median,
            "low": min(values), "high": max(values)}


def machine(entry):
    """One scaling report as the page shows it."""
    report, context = entry.data, entry.data.get("context", {})
    invalid = invalid_reason(report)
    row = {"path": entry.path, "label": label_of(entry.path, context), "context": context,
           "invalid": invalid, "warnings": report.get("warnings", []),
           "date": context.get("date_utc", ""), "host": context.get("host_name", ""),
           "build_id": context.get("build_id", "")}
    if invalid is None:
        by_threads = walls(report)
        medians = {s["threads"]: s["median_wall_seconds"] for s in report.get("summary", [])}
        row["threads"] = {n: spread(w, medians.get(n)) for n, w in sorted(by_threads.items())}
        one = row["threads"].get(1)
        row["one_thread"] = one
        row["most_threads"] = max(by_threads)
        row["at_most_threads"] = row["threads"][row["most_threads"]]
    return row


def machines(inputs):
    return [machine(i) for i in inputs if i.kind == "report"]


def differing_settings(rows):
    """The settings whose values differ between the reports."""
    return [key for key in SETTINGS
            if len({repr(r["context"].get(key)) for r in rows}) > 1]


def side_by_side(rows, shown=40):
    """The valid machines sorted by their median at one thread (those without
    a run at one thread by their median at their most threads), and those the
    chart shows: all, or the fastest and slowest shown / 2 where there are
    more."""
    valid = [r for r in rows if r["invalid"] is None]
    ordered = sorted(valid, key=lambda r: (r["one_thread"] or r["at_most_threads"])["median"])
    if len(ordered) <= shown:
        return ordered, ordered
    half = shown // 2
    return ordered, ordered[:half] + ordered[-half:]


def histories(rows):
    """Per host, its valid reports by date, where it has several that differ
    in build or date: the line that shows a regression."""
    by_host = {}
    for r in rows:
        if r["invalid"] is None and r["host"]:
            by_host.setdefault(r["host"], []).append(r)
    found = {}
    for host, reports in sorted(by_host.items()):
        if len({(r["build_id"], r["date"]) for r in reports}) > 1:
            found[host] = sorted(reports, key=lambda r: r["date"])
    return found


def comparisons(inputs):
    """Each comparison: its reports, its rows with verdicts, and the settings
    that differ, as the comparison reports them."""
    found = []
    for entry in inputs:
        if entry.kind != "comparison":
            continue
        data = entry.data
        found.append({"path": entry.path, "reports": data["reports"],
                      "differences": data.get("context_differences", []),
                      "invalid": data.get("invalid", []), "comparisons": data["comparisons"]})
    return found


def fleet_verdict(rank):
    """A rank's verdict, as the fleet's table gives it."""
    marks = []
    if not rank.get("total_right", True):
        marks.append("WRONG TOTAL")
    if rank.get("other_build"):
        marks.append("OTHER BUILD")
    if rank.get("slow"):
        marks.append("SLOW")
    if rank.get("squeezed") or rank.get("more_threads_than_processors"):
        marks.append("SQUEEZED")
    return ", ".join(marks) or "ok"


def fleets(inputs):
    found = []
    for entry in inputs:
        if entry.kind != "fleet":
            continue
        data = entry.data
        ranks = [{"rank": r.get("rank"), "host": r.get("node") or r.get("host", ""),
                  "threads": r.get("threads"), "processors": r.get("usable_processors"),
                  "median": r.get("median_wall_seconds"),
                  "ratio": r.get("ratio_to_fleet_median"), "verdict": fleet_verdict(r)}
                 for r in data["ranks"]]
        invalid = None if data["every_total_right"] else "a wrong total on some rank"
        found.append({"path": entry.path, "ranks": ranks, "invalid": invalid,
                      "warnings": data.get("warnings", [])})
    return found
