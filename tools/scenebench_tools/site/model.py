"""What the results site shows, built once from its checked inputs: a row per
machine (a scaling report), the medians side by side, the series over time
and their change points, the comparisons and the fleets, each with the
anchor of its permalink and the name of its copied data. Every total of every
input is checked against the benchmark's known total; an INVALID input is
shown with its reason and never charted. The charts and the page are drawn
from this model alone."""

import math
import os
import re
import statistics

from scenebench_tools.core.facts import known_total
from scenebench_tools.core.text import text
from scenebench_tools.inputs.validity import invalid_reason, walls
from scenebench_tools.site import series as site_series
from scenebench_tools.site.fields import SETTINGS

DATE = re.compile(r"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$")
# The files a scaling report may have beside it, copied into the site with it.
REPORT_FILES = ("summary.md", "runs.csv", "speedup.png")


def short(digest):
    return digest[:12]


def number(value):
    """value where it is a finite number (not a truth), else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return value if math.isfinite(value) else None


def label_of(path, context):
    """A machine's name on the page: its host and the folder of its report."""
    folder = os.path.basename(os.path.dirname(os.path.abspath(path)))
    return f"{text(context.get('host_name', 'unknown host'))} ({folder})"


def spread(values):
    """The runs' median and range: from the runs, never the report's word."""
    return {"median": statistics.median(values), "low": min(values), "high": max(values)}


def data_files(entry, name):
    """The input's file and, for a report, the files beside it: (source,
    name in the site's data folder of this input)."""
    files = [(entry.path, name)]
    if entry.kind == "report":
        folder = os.path.dirname(os.path.abspath(entry.path))
        files += [(os.path.join(folder, f), f) for f in REPORT_FILES
                  if os.path.isfile(os.path.join(folder, f))]
    return files


def machine(entry, anchor):
    """One scaling report as the page shows it."""
    report = entry.data
    context = report.get("context") if isinstance(report.get("context"), dict) else {}
    invalid = invalid_reason(report)
    warnings = [text(w) for w in report.get("warnings") or []] if invalid is None else []
    date = text(context.get("date_utc"))
    row = {"kind": "report", "path": entry.path, "anchor": anchor,
           "data": f"data/{anchor}", "files": data_files(entry, "report.json"),
           "label": label_of(entry.path, context), "context": context, "invalid": invalid,
           "warnings": warnings, "date": date if DATE.match(date) else "",
           "host": text(context.get("host_name")), "build_id": text(context.get("build_id"))}
    if invalid is None:
        by_threads = walls(report)
        row["threads"] = {n: spread(w) for n, w in sorted(by_threads.items())}
        top = max(by_threads)
        base = row["threads"][min(by_threads)]["median"] * min(by_threads)
        for n, s in row["threads"].items():
            s["speedup"] = base / s["median"] if s["median"] > 0 else None
        row["one_thread"] = row["threads"].get(1)
        row["most_threads"] = top
        row["at_most_threads"] = row["threads"][top]
    return row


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


def resolve_side(path, comparison_path, by_path):
    """The input a comparison's side names, or None: its path as given, from
    the comparison's folder, from the folder above it, or from here."""
    folder = os.path.dirname(os.path.abspath(comparison_path))
    for base in (folder, os.path.dirname(folder), os.getcwd()):
        found = by_path.get(os.path.realpath(os.path.join(base, text(path))))
        if found is not None:
            return found
    return None


def comparison(entry, anchor, by_path):
    """A comparison, its sides linked to their reports where the site was given
    them; a side whose report is INVALID makes the comparison INVALID."""
    data = entry.data
    sides = []
    for path in data.get("reports") or []:
        row = resolve_side(path, entry.path, by_path)
        sides.append({"path": text(path), "row": row})
    invalid = [f"{side['path']} is INVALID: {side['row']['invalid']}" for side in sides
               if side["row"] is not None and side["row"]["invalid"]]
    invalid += [f"{text(i.get('report'))}: {text(i.get('because'))}"
                for i in data.get("invalid") or [] if isinstance(i, dict)]
    unchecked = [side["path"] for side in sides if side["row"] is None]
    pairs = []
    for pair in data.get("comparisons") or []:
        rows = []
        for row in pair.get("rows") or []:
            runs = row.get("runs") if isinstance(row.get("runs"), list) else []
            rows.append({"threads": number(row.get("threads")),
                         "baseline_median": number(row.get("baseline_median")),
                         "contender_median": number(row.get("contender_median")),
                         "runs": " and ".join(text(n) for n in runs) or "-",
                         "ratio": number(row.get("ratio")), "ci_low": number(row.get("ci_low")),
                         "ci_high": number(row.get("ci_high")),
                         "paired": bool(row.get("paired")), "verdict": text(row.get("verdict")),
                         "note": text(row.get("note"))})
        pairs.append({"contender": text(pair.get("contender")), "rows": rows,
                      "skipped": text(pair.get("skipped"))})
    return {"kind": "comparison", "path": entry.path, "anchor": anchor, "data": f"data/{anchor}",
            "files": data_files(entry, "comparison.json"), "sides": sides,
            "differences": [{"key": text(d.get("key")), "values": d.get("values") or []}
                            for d in data.get("context_differences") or []
                            if isinstance(d, dict)],
            "invalid": "; ".join(invalid) or None, "unchecked": unchecked,
            "min_difference_percent": number(data.get("min_difference_percent")),
            "confidence_level": number(data.get("confidence_level")), "pairs": pairs}


def fleet_verdict(rank, totals_right):
    """A rank's verdict, as the fleet's table gives it; its totals checked here."""
    marks = []
    if not totals_right:
        marks.append("WRONG TOTAL")
    if rank.get("other_build"):
        marks.append("OTHER BUILD")
    if rank.get("slow"):
        marks.append("SLOW")
    if rank.get("squeezed") or rank.get("more_threads_than_processors"):
        marks.append("SQUEEZED")
    return ", ".join(marks) or "ok"


def kind_ratio(rank):
    """A rank's median over its kind's (the ranks of its processor, threads,
    kernel and build), which its SLOW verdict is judged by; a fleet written
    before kinds were told apart gives its ratio to the whole fleet's."""
    ratio = number(rank.get("ratio_to_kind_median"))
    return ratio if ratio is not None else number(rank.get("ratio_to_fleet_median"))


def wrong_totals(rank, known):
    """The rank's rounds whose totals are not the known total: (round, total)."""
    totals = rank.get("totals")
    if not isinstance(totals, list):
        return [(None, totals)]
    return [(i + 1, t) for i, t in enumerate(totals)
            if isinstance(t, bool) or not isinstance(t, int) or t != known]


def fleet(entry, anchor):
    """A fleet report, every rank's totals checked against the known total:
    the fleet's own verdicts on them are not taken on trust."""
    data, known = entry.data, known_total()
    ranks, wrong = [], []
    for r in data["ranks"] if isinstance(data["ranks"], list) else []:
        if not isinstance(r, dict):
            continue
        bad = wrong_totals(r, known)
        host = text(r.get("node") or r.get("host"))
        if bad:
            place = "its totals" if bad[0][0] is None else f"round {bad[0][0]}"
            wrong.append(f"rank {text(r.get('rank'))} ({host}): {place} {bad[0][1]!r}, "
                         f"not the known total {known}")
        ranks.append({"rank": number(r.get("rank")), "host": host,
                      "build_id": text(r.get("build_id")), "kernel": text(r.get("kernel")),
                      "threads": number(r.get("threads")),
                      "processors": number(r.get("usable_processors")),
                      "median": number(r.get("median_wall_seconds")),
                      "ratio": kind_ratio(r),
                      "verdict": fleet_verdict(r, not bad)})
    reasons = wrong[:3] + ([f"and {len(wrong) - 3} more rank(s)"] if len(wrong) > 3 else [])
    if not ranks:
        reasons.append("no ranks")
    elif data["every_total_right"] is not True and not wrong:
        reasons.append("it says a total was wrong")
    nodes = data.get("nodes") if isinstance(data.get("nodes"), dict) else {}
    dates = sorted(d for d in (text(c.get("date_utc")) for c in nodes.values()
                               if isinstance(c, dict)) if DATE.match(d))
    return {"kind": "fleet", "path": entry.path, "anchor": anchor, "data": f"data/{anchor}",
            "files": data_files(entry, "fleet.json"), "ranks": ranks,
            "kinds": kinds_of(data),
            "date": dates[0] if dates else "",
            "invalid": "; ".join(reasons) or None,
            "warnings": [text(w) for w in data.get("warnings") or []]}


def kinds_of(data):
    """The fleet's kinds of node (a fleet written before kinds has none):
    each with what makes it one (processor, processors, threads, OS kernel,
    build), its description and its median wall seconds."""
    found = []
    kinds = data.get("kinds") if isinstance(data.get("kinds"), list) else []
    for position, k in enumerate(kinds, start=1):
        if not isinstance(k, dict):
            continue
        ranks = data["ranks"] if isinstance(data["ranks"], list) else []
        builds = {text(rank.get("build_id")) for rank in ranks
                  if isinstance(rank, dict) and rank.get("kind") == position}
        found.append({"key": (text(k.get("processor")), number(k.get("usable_processors")),
                              number(k.get("threads")), text(k.get("kernel_release")),
                              ",".join(sorted(builds))),
                      "description": text(k.get("description")),
                      "median": number(k.get("median_wall_seconds"))})
    return found


def anchors(inputs):
    """Each input's anchor, from what it is (its bytes), so that a permalink
    names the same input after a rebuild with other inputs added; the same
    bytes twice are told apart by their order."""
    seen, found = {}, []
    for entry in inputs:
        name = f"{entry.kind}-{short(entry.digest)}"
        seen[name] = seen.get(name, 0) + 1
        found.append(name if seen[name] == 1 else f"{name}-{seen[name]}")
    return found


def model(inputs, title, min_difference=0.0):
    """The whole site, as the charts and the page draw it; min_difference, in
    percent, the floor below which no change counts."""
    named = list(zip(inputs, anchors(inputs)))
    machines = [machine(entry, anchor) for entry, anchor in named if entry.kind == "report"]
    by_path = {os.path.realpath(r["path"]): r for r in machines}
    ordered, shown = side_by_side(machines)
    comparisons = [comparison(entry, anchor, by_path) for entry, anchor in named
                   if entry.kind == "comparison"]
    fleets = [fleet(entry, anchor) for entry, anchor in named if entry.kind == "fleet"]
    series = (site_series.report_series(machines, min_difference)
              + site_series.node_series(fleets, min_difference)
              + site_series.kind_series(fleets, min_difference))
    return {"title": title, "machines": machines, "settings": differing_settings(machines),
            "ordered": ordered, "shown": shown, "series": series,
            "regressions": site_series.regressions_of(series),
            "suspects": site_series.suspects_of(series), "min_difference": min_difference,
            "comparisons": comparisons, "fleets": fleets,
            "invalid_count": sum(1 for r in machines if r["invalid"])}
