"""The series, kept as reports arrive. Each valid scaling report is a point
of the series of its host with everything that moves its timings held fixed
(the results site's series keys, and its most threads), one series per
thread count (1 and its most). Each valid fleet is a point of each of its
nodes' series, the node's ratio to its kind's median with its build, kernel
and threads held fixed (which node fell behind its siblings), and of each of
its kinds' series, the kind's median (what got slower on every node of the
kind). A series' changes, steps and drifts, are found by the regressions
module each time a point joins it, in the upload's own transaction, the
series locked so that two uploads to it take turns, and kept with every
figure the pages and the API show of them."""

import hashlib
import json
import statistics

from psycopg.types.json import Jsonb

from scenebench_server import notify
from scenebench_tools.core.values import is_count, is_time
from scenebench_tools.inputs.validity import walls
from scenebench_tools.regressions.search import change_points, updated_change_points
from scenebench_tools.site.fields import SERIES_KEYS

# The newest points a new point's search covers at most: a year and more of
# nightly runs; a step older than that was found while it was among them.
NEWEST_SEARCHED = 500


def key_of(description):
    """A series' key: the SHA-256 of its description's canonical JSON."""
    return hashlib.sha256(json.dumps(description, sort_keys=True).encode()).hexdigest()


def report_description(host, threads, most, context):
    """What holds a machine's series at threads fixed."""
    return {"host": host, "threads": threads, "most_threads": most,
            **{k: context.get(k) for k in SERIES_KEYS}}


def series_of(data):
    """(key, threads, description, value) of each series the scaling report
    is a point of: its median wall seconds there."""
    context = data.get("context") or {}
    by_threads = walls(data)
    if not by_threads:
        return []
    most = max(by_threads)
    found = []
    for threads in sorted({1, most} & set(by_threads)):
        description = report_description(context.get("host_name"), threads, most, context)
        found.append((key_of(description), threads, description,
                      statistics.median(by_threads[threads])))
    return found


def node_description(host, build, kernel, threads):
    """What holds a node's series fixed."""
    return {"kind": "node", "measure": "ratio to its kind's median", "host": host,
            "build_id": build, "kernel": kernel, "threads": threads}


def kind_description(processor, processors, threads, kernel_release, build):
    """What holds a kind of node's series fixed."""
    return {"kind": "kind", "measure": "seconds", "processor": processor,
            "usable_processors": processors, "threads": threads,
            "kernel_release": kernel_release, "build_id": build}


def kept_lines(site_series, machines_by_anchor):
    """(series key, line name) of each line of a site's series (site/series.py)
    that the server keeps as a series of its own and judges."""
    kind = site_series["kind"]
    if kind == "machine":
        context = machines_by_anchor[site_series["points"][0]["anchor"]]["context"]
        host, _, most = site_series["machine"]
        return [(key_of(report_description(host, line["threads"], most, context)), line["name"])
                for line in site_series["lines"]]
    if kind == "node":
        _, host, build, kernel, threads = site_series["key"]
        return [(key_of(node_description(host, build, kernel, threads)),
                 "ratio to its kind's median")]
    return [(key_of(kind_description(*site_series["key"][1:])), "kind's median")]


def fleet_series_of(ranks, kinds):
    """(key, threads, description, value) of each series a fleet is a point
    of; ranks and kinds as the results site reads a fleet's: each node's
    ratio to its kind's median (the median of its ranks'), and each kind's
    median wall seconds."""
    by_node = {}
    for r in ranks:
        threads_kept = is_count(r["threads"]) and r["threads"] < 2**31  # an integer column
        if not r["host"] or not threads_kept or not is_time(r["ratio"]):
            continue
        description = node_description(r["host"], r["build_id"], r["kernel"], r["threads"])
        by_node.setdefault(key_of(description), (description, []))[1].append(r["ratio"])
    found = [(key, description["threads"], description, statistics.median(ratios))
             for key, (description, ratios) in by_node.items()]
    for k in kinds:
        processor, processors, threads, kernel_release, build = k["key"]
        if not (is_time(k["median"]) and is_count(threads) and threads < 2**31):
            continue
        fixed = kind_description(processor, processors, threads, kernel_release, build)
        found.append((key_of(fixed), threads, {**fixed, "description": k["description"]},
                      k["median"]))
    return found


def add_points(conn, report, machine, found):
    """The report's points in the series found ((key, threads, description,
    value) each), and their changes found again; in the caller's
    transaction."""
    for key, threads, description, value in found:
        series = conn.execute(
            "INSERT INTO series (key, machine_id, threads, description) VALUES (%s, %s, %s, %s) "
            "ON CONFLICT (key) DO UPDATE SET key = EXCLUDED.key RETURNING id",
            (key, machine, threads, Jsonb(description))).fetchone()[0]
        conn.execute("SELECT id FROM series WHERE id = %s FOR UPDATE", (series,))
        conn.execute("INSERT INTO points (series_id, report_id, value) "
                     "VALUES (%s, %s, %s) ON CONFLICT DO NOTHING", (series, report, value))
        find_changes(conn, series, report)


# The figures of a change, as the regressions module gives them and the
# change_points table keeps them.
FIGURES = ("before_median", "after_median", "ratio", "ratio_low", "ratio_high", "p_value",
           "slope", "slope_low", "slope_high", "slope_per_day")


def find_changes(conn, series, report=None):
    """The series' changes, as the regressions module finds them over its
    points in date order, now that report's point has joined it. Where the
    point is the newest, those known stay and only the newest points from
    the last on are searched (the work bounded however long the series); a
    point dated before others, or none (report None: an admin's search of
    the whole series), makes a search of the whole series, and the changes
    no longer found are dropped, with their marks."""
    points = conn.execute(
        "SELECT p.report_id, p.value, r.date_utc FROM points p JOIN reports r "
        "ON r.id = p.report_id WHERE p.series_id = %s ORDER BY r.date_utc NULLS FIRST, r.id",
        (series,)).fetchall()
    values = [value for _, value, _ in points]
    dates = [date.isoformat() if date else None for _, _, date in points]
    index_of = {report_id: i for i, (report_id, _, _) in enumerate(points)}
    known = [{"kind": kind, "index": index_of.get(first),
              "end": index_of.get(last) if kind == "drift" else None,
              **dict(zip(FIGURES, figures))}
             for kind, first, last, *figures in conn.execute(
                 "SELECT kind, first_report_id, last_report_id, " + ", ".join(FIGURES)
                 + " FROM change_points WHERE series_id = %s", (series,)).fetchall()]
    whole = report is None or points[-1][0] != report or any(
        c["index"] is None or (c["kind"] == "drift" and c["end"] is None) for c in known)
    if whole:
        found = change_points(values, dates=dates)
    else:
        found = updated_change_points(values, sorted(known, key=lambda c: c["index"]),
                                      newest=NEWEST_SEARCHED, dates=dates)
    firsts = [points[c["index"]][0] for c in found]
    dropped = conn.execute("DELETE FROM change_points WHERE series_id = %s AND NOT "
                           "(first_report_id = ANY(%s)) RETURNING kind, ratio, slope_per_day",
                           (series, firsts)).fetchall()
    # A slower change dropped and another found at once is the same change,
    # placed better with more points: told once, when first found.
    moved = sum(1 for kind, ratio, per_day in dropped if notify.slower(kind, ratio, per_day))
    for change, first in zip(found, firsts):
        last = points[change["end"]][0] if change["kind"] == "drift" else None
        row = conn.execute(
            "INSERT INTO change_points (series_id, first_report_id, kind, last_report_id, "
            + ", ".join(FIGURES) + ") VALUES (%s, %s, %s, %s, "
            + ", ".join(["%s"] * len(FIGURES)) + ") ON CONFLICT (series_id, first_report_id) "
            "DO UPDATE SET kind = EXCLUDED.kind, last_report_id = EXCLUDED.last_report_id, "
            + ", ".join(f"{f} = EXCLUDED.{f}" for f in FIGURES)
            + " RETURNING id, xmax = 0",
            (series, first, change["kind"], last, *(change.get(f) for f in FIGURES))).fetchone()
        if row[1]:  # inserted, not updated: a change not known before
            if moved and notify.slower(change["kind"], change.get("ratio"),
                                       change.get("slope_per_day")):
                moved -= 1
            else:
                notify.change_found(conn, row[0])
