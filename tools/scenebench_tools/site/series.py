"""The results site's series and what changed in them. A series is one
machine with everything that moves its timings held fixed (build, kernel,
compiler, OpenMP runtime and settings, CPU quota, most threads), a point per
valid report in date order, and a line per thread count; or one node across
fleets, its median and its ratio to its kind's. A new build starts a series
of its own, linked to the one before it. Each line's change points and its
newest point's verdict come from the regressions module."""

import hashlib

from scenebench_tools.core.text import text
from scenebench_tools.core.values import is_time
from scenebench_tools.regressions.search import change_points
from scenebench_tools.regressions.suspect import suspect
from scenebench_tools.site.fields import SERIES_KEYS


def anchor_of(key):
    return "series-" + hashlib.sha256(repr(key).encode()).hexdigest()[:12]


def point(item, label):
    return {"date": item["date"], "anchor": item["anchor"], "label": label}


def analysed(values, points, thread_counts, min_difference):
    """A line's changes (steps and drifts) and its newest point's verdict."""
    dates = [p["date"] for p in points]
    return {"changes": change_points(values, min_difference, dates=dates),
            "suspect": suspect(values, thread_counts, min_difference)}


def shown_only():
    """A line drawn and tabled but not judged: another line of its series,
    or another series, says what changed."""
    return {"changes": [], "suspect": {"verdict": None, "because": "not judged"}}


def report_series(machines, min_difference):
    """The series of the valid scaling reports, two reports or more each."""
    grouped = {}
    for r in machines:
        if r["invalid"] is None and r["host"]:
            key = (r["host"], r["most_threads"],
                   tuple(repr(r["context"].get(k)) for k in SERIES_KEYS))
            grouped.setdefault(key, []).append(r)
    found = []
    for key, reports in sorted(grouped.items(), key=lambda item: repr(item[0])):
        if len(reports) < 2:
            continue
        reports = sorted(reports, key=lambda r: (r["date"], r["anchor"]))
        first, most = reports[0], reports[0]["most_threads"]
        context = first["context"]
        build = text(context.get("build_id"))[:12] or "unknown build"
        thread_counts = sorted({1, most} & set.intersection(*(set(r["threads"])
                                                              for r in reports)))
        points = [point(r, r["label"]) for r in reports]
        lines = []
        for n in thread_counts:
            values = [r["threads"][n]["median"] for r in reports]
            lines.append({"name": f"{n} thread" + ("s" if n > 1 else ""), "threads": n,
                          "values": values, "axis": "seconds",
                          **analysed(values, points, len(thread_counts), min_difference)})
        found.append({"anchor": anchor_of(key), "kind": "machine", "key": key,
                      "machine": (first["host"], text(context.get("processor")), most),
                      "build": build, "host": first["host"],
                      "label": (f"{first['host']}: build {build}, {text(context.get('kernel'))}, "
                                f"{text(context.get('compiler'))}, up to {most} threads"),
                      "points": points, "lines": lines})
    return link_builds(found)


def link_builds(found):
    """Each series of a machine that had another build before it names it."""
    by_machine = {}
    for s in found:
        by_machine.setdefault(s["machine"], []).append(s)
    for sequence in by_machine.values():
        sequence.sort(key=lambda s: s["points"][0]["date"])
        for before, after in zip(sequence, sequence[1:]):
            after["previous"] = before["anchor"]
            before["next"] = after["anchor"]
    return found


def node_series(fleets, min_difference):
    """Each node across the valid fleets of one build and kernel, at one
    thread count: its median, drawn, and its ratio to its kind's median,
    judged: a node that fell behind its siblings. What slowed its whole kind
    (a new OS kernel on every node) is the kind's series' change, listed
    once, not once for every node."""
    grouped = {}
    for f in fleets:
        if f["invalid"] is not None:
            continue
        for r in f["ranks"]:
            if is_time(r["median"]) and is_time(r["ratio"]) and r["host"]:
                key = ("node", r["host"], r["build_id"], r["kernel"], r["threads"])
                grouped.setdefault(key, []).append((f, r))
    found = []
    for key, entries in sorted(grouped.items(), key=lambda item: repr(item[0])):
        if len(entries) < 2:
            continue
        entries.sort(key=lambda e: (e[0]["date"], e[0]["anchor"]))
        _, host, build, kernel, threads = key
        points = [point(f, f["path"]) for f, _ in entries]
        medians = [r["median"] for _, r in entries]
        ratios = [r["ratio"] for _, r in entries]
        lines = [{"name": "median", "threads": threads, "values": medians, "axis": "seconds",
                  **shown_only()},
                 {"name": "ratio to its kind's median", "threads": threads, "values": ratios,
                  "axis": "ratio", **analysed(ratios, points, 1, min_difference)}]
        found.append({"anchor": anchor_of(key), "kind": "node", "key": key, "host": host,
                      "build": build[:12],
                      "label": f"node {host}: build {build[:12]}, {kernel}, {threads} threads",
                      "points": points, "lines": lines})
    return found


def kind_series(fleets, min_difference):
    """Each kind of node (processor, processors, threads, OS kernel, build)
    across the valid fleets: its median, judged: what got slower on every
    node of the kind at once."""
    grouped = {}
    for f in fleets:
        if f["invalid"] is not None:
            continue
        for k in f["kinds"]:
            if is_time(k["median"]):
                grouped.setdefault(("kind", *k["key"]), []).append((f, k))
    found = []
    for key, entries in sorted(grouped.items(), key=lambda item: repr(item[0])):
        if len(entries) < 2:
            continue
        entries.sort(key=lambda e: (e[0]["date"], e[0]["anchor"]))
        points = [point(f, f["path"]) for f, _ in entries]
        medians = [k["median"] for _, k in entries]
        threads = key[3]
        found.append({"anchor": anchor_of(key), "kind": "kind", "key": key, "host": "",
                      "build": key[5][:12],
                      "label": f"kind of node: {entries[-1][1]['description']}, "
                               f"build {key[5][:12]}",
                      "points": points,
                      "lines": [{"name": "kind's median", "threads": threads, "values": medians,
                                 "axis": "seconds",
                                 **analysed(medians, points, 1, min_difference)}]})
    return found


def regressions_of(series):
    """Every change of every series' lines, steps and drifts: the slower
    ones first, each kind newest first, with the points on either side of a
    step, and a drift's first and last."""
    found = []
    for s in series:
        for line in s["lines"]:
            for c in line["changes"]:
                # A step between the last point before it and the first after;
                # a drift from its first point to its last.
                if c["kind"] == "drift":
                    before, after = s["points"][c["index"]], s["points"][c["end"]]
                else:
                    before, after = s["points"][c["index"] - 1], s["points"][c["index"]]
                found.append({"series": s, "line": line["name"], "axis": line["axis"],
                              "slower": c["ratio"] > 1, **c, "before": before, "after": after})
    found.sort(key=lambda c: (c["after"]["date"], c["after"]["anchor"]), reverse=True)
    found.sort(key=lambda c: not c["slower"])
    return found


def suspects_of(series):
    """The lines whose newest point lies outside what their series predicts."""
    return [{"series": s, "line": line["name"], "point": s["points"][-1], **line["suspect"]}
            for s in series for line in s["lines"]
            if line["suspect"]["verdict"] in ("slower", "faster")]
