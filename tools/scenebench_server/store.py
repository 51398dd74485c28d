"""Reports into the database: each upload in one transaction (stored whole,
with its runs or ranks, or not at all), each report once; and the marks on
change points. Every query is parameterised; the reads that the API and the
pages answer are in queries.py."""

from psycopg.types.json import Jsonb

from scenebench_server import notify, series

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
                series.add_points(conn, report, None,
                                  series.fleet_series_of(checked.ranks, checked.kinds))
        told = checked.kind == "fleet" and notify.fleet_verdicts(conn, report, checked)
        if not checked.valid and not told:
            notify.invalid_stored(conn, report, checked)
        return report, True


def stored_id(conn, sha256):
    return conn.execute("SELECT id FROM reports WHERE sha256 = %s", (sha256,)).fetchone()[0]


def verdict(conn, report):
    """(valid, invalid_because) of a stored report."""
    return conn.execute("SELECT valid, invalid_because FROM reports WHERE id = %s",
                        (report,)).fetchone()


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


def delete_report(conn, report, token_id, by_whom):
    """Takes the report back, in one transaction: its runs, ranks and points
    go with it, and so do its series' change points that name it; each
    series it was a point of has its changes found again over all its
    points (or goes, where it has none left); the deletion is recorded, who
    and when and the report's SHA-256. {"sha256", "series_searched"}, or
    None where there is no such report."""
    with conn.transaction():
        row = conn.execute("SELECT sha256, kind FROM reports WHERE id = %s FOR UPDATE",
                           (report,)).fetchone()
        if row is None:
            return None
        touched = [s for (s,) in conn.execute(
            "SELECT series_id FROM points WHERE report_id = %s ORDER BY series_id",
            (report,)).fetchall()]
        for series_id in touched:
            conn.execute("SELECT id FROM series WHERE id = %s FOR UPDATE", (series_id,))
        conn.execute("DELETE FROM reports WHERE id = %s", (report,))
        conn.execute("INSERT INTO deletions (report_id, sha256, kind, token_id, by_whom) "
                     "VALUES (%s, %s, %s, %s, %s)", (report, row[0], row[1], token_id, by_whom))
        searched = 0
        for series_id in touched:
            if conn.execute("SELECT 1 FROM points WHERE series_id = %s LIMIT 1",
                            (series_id,)).fetchone():
                series.find_changes(conn, series_id)
                searched += 1
            else:
                conn.execute("DELETE FROM series WHERE id = %s", (series_id,))
        conn.execute("DELETE FROM machines m WHERE NOT EXISTS (SELECT 1 FROM reports r "
                     "WHERE r.machine_id = m.id) AND NOT EXISTS (SELECT 1 FROM series s "
                     "WHERE s.machine_id = m.id)")
    return {"sha256": row[0], "series_searched": searched}


def older_than(conn, moment):
    """(id, sha256, kind, uploaded_at) of the reports uploaded before moment,
    oldest first: what a prune would take back."""
    return conn.execute("SELECT id, sha256, kind, uploaded_at FROM reports "
                        "WHERE uploaded_at < %s ORDER BY id", (moment,)).fetchall()
