"""Reports into the database and out of it: each upload in one transaction
(stored whole, with its runs or ranks, or not at all), each report once;
and the queries the API answers. Every query is parameterised."""

from psycopg.types.json import Jsonb

from scenebench_server import series

# What a column of integers holds; a report whose numbers lie beyond is kept
# whole, without its rows.
INT32 = (-2**31, 2**31 - 1)
INT64 = (-2**63, 2**63 - 1)


def within(value, bounds):
    return (isinstance(value, int) and not isinstance(value, bool)
            and bounds[0] <= value <= bounds[1])


def run_rows(data):
    rows = [(r.get("threads"), r.get("repetition"), r.get("wall_seconds"), r.get("total"))
            for r in data.get("runs") or [] if isinstance(r, dict)]
    if all(within(t, INT32) and within(k, INT32) and within(total, INT64)
           and isinstance(w, (int, float)) for t, k, w, total in rows):
        return rows
    return []


def rank_rows(data):
    rows = []
    for r in data.get("ranks") or []:
        if not isinstance(r, dict) or not within(r.get("rank"), INT32):
            return []
        median = r.get("median_wall_seconds")
        rows.append((r["rank"], str(r.get("node") or r.get("host")),
                     median if isinstance(median, (int, float)) else None,
                     r.get("slow") is True, r.get("total_right") is True))
    return rows


def store(conn, checked, uploaded, token_id):
    """(id, created): the report's row, new or already there. One transaction."""
    with conn.transaction():
        machine = None
        if checked.host is not None:
            machine = conn.execute(
                "INSERT INTO machines (host) VALUES (%s) ON CONFLICT (host) "
                "DO UPDATE SET host = EXCLUDED.host RETURNING id", (checked.host,)).fetchone()[0]
        row = conn.execute(
            "INSERT INTO reports (sha256, kind, schema, machine_id, valid, invalid_because, "
            "date_utc, token_id, uploaded, body) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s) "
            "ON CONFLICT (sha256) DO NOTHING RETURNING id",
            (checked.sha256, checked.kind, checked.schema, machine, checked.valid,
             checked.invalid_because, checked.date_utc, token_id, uploaded,
             Jsonb(checked.data))).fetchone()
        if row is None:
            return stored_id(conn, checked.sha256), False
        report = row[0]
        if checked.kind == "report":
            rows = run_rows(checked.data)
            with conn.cursor() as cursor:
                cursor.executemany(
                    "INSERT INTO runs (report_id, threads, repetition, wall_seconds, total) "
                    "VALUES (%s, %s, %s, %s, %s) ON CONFLICT DO NOTHING",
                    [(report, *r) for r in rows])
            if checked.valid and rows and machine is not None:
                series.add_points(conn, report, machine, series.series_of(checked.data))
        elif checked.kind == "fleet":
            with conn.cursor() as cursor:
                cursor.executemany(
                    "INSERT INTO fleet_ranks (report_id, rank, host, median_wall_seconds, slow, "
                    "total_right) VALUES (%s, %s, %s, %s, %s, %s) ON CONFLICT DO NOTHING",
                    [(report, *r) for r in rank_rows(checked.data)])
            if checked.valid:
                series.add_points(conn, report, None, series.node_series_of(checked.ranks))
        return report, True


def stored_id(conn, sha256):
    return conn.execute("SELECT id FROM reports WHERE sha256 = %s", (sha256,)).fetchone()[0]


def verdict(conn, report):
    """(valid, invalid_because) of a stored report."""
    return conn.execute("SELECT valid, invalid_because FROM reports WHERE id = %s",
                        (report,)).fetchone()


def machines(conn):
    rows = conn.execute(
        "SELECT m.host, count(r.id), max(r.date_utc), count(r.id) FILTER (WHERE NOT r.valid) "
        "FROM machines m LEFT JOIN reports r ON r.machine_id = m.id "
        "GROUP BY m.host ORDER BY m.host").fetchall()
    return [{"host": host, "reports": count, "latest_date_utc": iso(latest), "invalid": invalid}
            for host, count, latest, invalid in rows]


def reports(conn, host=None, since=None, limit=1000):
    rows = conn.execute(
        "SELECT r.id, r.sha256, m.host, r.kind, r.valid, r.invalid_because, r.date_utc "
        "FROM reports r LEFT JOIN machines m ON m.id = r.machine_id "
        "WHERE (%(host)s::text IS NULL OR m.host = %(host)s) "
        "AND (%(since)s::timestamptz IS NULL OR r.date_utc >= %(since)s) "
        "ORDER BY r.id LIMIT %(limit)s", {"host": host, "since": since, "limit": limit}).fetchall()
    return [{"id": i, "sha256": sha, "host": h, "kind": kind, "valid": valid,
             "invalid_because": why, "date_utc": iso(date)}
            for i, sha, h, kind, valid, why, date in rows]


def uploaded(conn, report):
    """The report's body as uploaded, or None."""
    row = conn.execute("SELECT uploaded FROM reports WHERE id = %s", (report,)).fetchone()
    return bytes(row[0]) if row else None


def regressions(conn):
    """Every change point, newest first; "series" is its series' id, "kind"
    whether it is a machine's or a fleet's node's."""
    rows = conn.execute(
        "SELECT c.id, s.id, coalesce(s.description->>'kind', 'machine'), "
        "coalesce(m.host, s.description->>'host'), s.threads, c.before_median, c.after_median, "
        "c.ratio, c.p_value, c.first_report_id, coalesce(a.expected, false), a.note "
        "FROM change_points c "
        "JOIN series s ON s.id = c.series_id LEFT JOIN machines m ON m.id = s.machine_id "
        "LEFT JOIN annotations a ON a.change_point_id = c.id ORDER BY c.found_at DESC, c.id DESC"
    ).fetchall()
    keys = ("id", "series", "kind", "host", "threads", "before_median", "after_median", "ratio",
            "p_value", "first_report", "expected", "note")
    return [dict(zip(keys, row)) for row in rows]


def series_with_points(conn, series_id):
    """A series with its points in date order and its change points, or None."""
    found = conn.execute(
        "SELECT s.id, coalesce(m.host, s.description->>'host'), s.threads, s.description "
        "FROM series s "
        "LEFT JOIN machines m ON m.id = s.machine_id WHERE s.id = %s", (series_id,)).fetchone()
    if found is None:
        return None
    points = conn.execute(
        "SELECT r.id, r.sha256, r.date_utc, p.median_wall_seconds FROM points p "
        "JOIN reports r ON r.id = p.report_id WHERE p.series_id = %s "
        "ORDER BY r.date_utc NULLS FIRST, r.id", (series_id,)).fetchall()
    changes = conn.execute(
        "SELECT c.id, c.first_report_id, c.before_median, c.after_median, c.ratio, c.p_value, "
        "coalesce(a.expected, false) FROM change_points c LEFT JOIN annotations a "
        "ON a.change_point_id = c.id WHERE c.series_id = %s ORDER BY c.first_report_id",
        (series_id,)).fetchall()
    return {"id": found[0], "host": found[1], "threads": found[2], "description": found[3],
            "points": [{"report": i, "sha256": sha, "date_utc": iso(d),
                        "median_wall_seconds": m} for i, sha, d, m in points],
            "change_points": [dict(zip(("id", "first_report", "before_median", "after_median",
                                        "ratio", "p_value", "expected"), c)) for c in changes]}


def mark_expected(conn, change_point, expected, note, token_id):
    """Marks a change point expected (a known upgrade, a planned change) or
    not; False where there is no such change point."""
    with conn.transaction():
        if not conn.execute("SELECT 1 FROM change_points WHERE id = %s FOR UPDATE",
                            (change_point,)).fetchone():
            return False
        conn.execute(
            "INSERT INTO annotations (change_point_id, expected, note, token_id) "
            "VALUES (%s, %s, %s, %s) ON CONFLICT (change_point_id) DO UPDATE SET "
            "expected = EXCLUDED.expected, note = EXCLUDED.note, token_id = EXCLUDED.token_id, "
            "at = now()", (change_point, expected, note, token_id))
    return True


def iso(moment):
    return moment.isoformat() if moment is not None else None
