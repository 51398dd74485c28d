"""The series, kept as reports arrive. Each valid scaling report is a point
of the series of its host with everything that moves its timings held fixed
(the results site's series keys, and its most threads), one series per
thread count (1 and its most). Each valid fleet is a point of the series of
each of its nodes, with the node's build, kernel and threads held fixed (the
median of its ranks' medians there): which node got slower across fleets.
A series' change points are found by the regressions module each time a
point joins it, in the upload's own transaction, the series locked so that
two uploads to it take turns."""

import hashlib
import json
import statistics

from psycopg.types.json import Jsonb

from scenebench_tools.core.values import is_count
from scenebench_tools.inputs.validity import walls
from scenebench_tools.regressions.search import change_points, updated_change_points
from scenebench_tools.site.fields import SERIES_KEYS

# The newest points a new point's search covers at most: a year and more of
# nightly runs; a step older than that was found while it was among them.
NEWEST_SEARCHED = 500


def series_of(data):
    """(key, threads, description, median seconds) of each series the report
    is a point of."""
    context = data.get("context") or {}
    by_threads = walls(data)
    if not by_threads:
        return []
    most = max(by_threads)
    fixed = {k: context.get(k) for k in SERIES_KEYS}
    found = []
    for threads in sorted({1, most} & set(by_threads)):
        description = {"host": context.get("host_name"), "threads": threads,
                       "most_threads": most, **fixed}
        key = hashlib.sha256(json.dumps(description, sort_keys=True).encode()).hexdigest()
        found.append((key, threads, description, statistics.median(by_threads[threads])))
    return found


def node_series_of(ranks):
    """(key, threads, description, median seconds) of each node's series a
    fleet is a point of; ranks as the results site reads a fleet's."""
    by_node = {}
    for r in ranks:
        threads_kept = is_count(r["threads"]) and r["threads"] < 2**31  # an integer column
        if not r["host"] or not threads_kept or not (r["median"] or 0) > 0:
            continue
        description = {"kind": "node", "host": r["host"], "build_id": r["build_id"],
                       "kernel": r["kernel"], "threads": r["threads"]}
        key = json.dumps(description, sort_keys=True)
        by_node.setdefault(key, (description, []))[1].append(r["median"])
    return [(hashlib.sha256(key.encode()).hexdigest(), description["threads"], description,
             statistics.median(medians)) for key, (description, medians) in by_node.items()]


def add_points(conn, report, machine, found):
    """The report's points in the series found ((key, threads, description,
    median) each), and their change points found again; in the caller's
    transaction."""
    for key, threads, description, median in found:
        series = conn.execute(
            "INSERT INTO series (key, machine_id, threads, description) VALUES (%s, %s, %s, %s) "
            "ON CONFLICT (key) DO UPDATE SET key = EXCLUDED.key RETURNING id",
            (key, machine, threads, Jsonb(description))).fetchone()[0]
        conn.execute("SELECT id FROM series WHERE id = %s FOR UPDATE", (series,))
        conn.execute("INSERT INTO points (series_id, report_id, median_wall_seconds) "
                     "VALUES (%s, %s, %s) ON CONFLICT DO NOTHING", (series, report, median))
        find_change_points(conn, series, report)


def find_change_points(conn, series, report):
    """The series' change points, as the regressions module finds them over
    its points in date order, now that report's point has joined it. Where
    the point is the newest, those known stay and only the newest points
    after the last are searched (the work bounded however long the series);
    a point dated before others makes a search of the whole series, and the
    change points no longer found are dropped, with their marks."""
    points = conn.execute(
        "SELECT p.report_id, p.median_wall_seconds FROM points p JOIN reports r "
        "ON r.id = p.report_id WHERE p.series_id = %s ORDER BY r.date_utc NULLS FIRST, r.id",
        (series,)).fetchall()
    values = [seconds for _, seconds in points]
    if not all(v > 0 for v in values):
        return
    index_of = {report_id: i for i, (report_id, _) in enumerate(points)}
    known = [{"index": index_of.get(first), "ratio": ratio, "p_value": p} for first, ratio, p in
             conn.execute("SELECT first_report_id, ratio, p_value FROM change_points "
                          "WHERE series_id = %s", (series,)).fetchall()]
    if points[-1][0] == report and all(c["index"] is not None for c in known):
        found = updated_change_points(
            values, sorted(known, key=lambda c: c["index"]), newest=NEWEST_SEARCHED)
    else:
        found = change_points(values)
    first_reports = [points[c["index"]][0] for c in found]
    conn.execute("DELETE FROM change_points WHERE series_id = %s AND NOT "
                 "(first_report_id = ANY(%s))", (series, first_reports))
    for change, first in zip(found, first_reports):
        conn.execute(
            "INSERT INTO change_points (series_id, first_report_id, before_median, "
            "after_median, ratio, p_value) VALUES (%s, %s, %s, %s, %s, %s) "
            "ON CONFLICT (series_id, first_report_id) DO UPDATE SET "
            "before_median = EXCLUDED.before_median, after_median = EXCLUDED.after_median, "
            "ratio = EXCLUDED.ratio, p_value = EXCLUDED.p_value",
            (series, first, change["before_median"], change["after_median"], change["ratio"],
             change["p_value"]))
