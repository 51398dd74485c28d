"""Every read of the stored reports that the API and the pages answer, in
one place: each query parameterised, each page's reports its newest at most
`limit`. An upload's own reads and writes, in its transaction, are the
store's and the series'."""

# A page's reports, the newest first.
NEWEST = "ORDER BY r.date_utc DESC NULLS LAST, r.id DESC LIMIT %(limit)s"


def iso(moment):
    return moment.isoformat() if moment is not None else None


def machines(conn, after=None, limit=None):
    """Machines by host, after the host `after` where given, at most limit
    of them: each with its reports, the newest one's date, how many are
    INVALID, and how many ranks of fleets ran on it."""
    rows = conn.execute(
        "SELECT m.host, count(r.id), max(r.date_utc), count(r.id) FILTER (WHERE NOT r.valid), "
        "(SELECT count(*) FROM fleet_ranks f WHERE f.host = m.host) "
        "FROM machines m LEFT JOIN reports r ON r.machine_id = m.id "
        "WHERE %(after)s::text IS NULL OR m.host > %(after)s "
        "GROUP BY m.id, m.host ORDER BY m.host LIMIT %(limit)s",
        {"after": after, "limit": limit}).fetchall()
    return [{"host": host, "reports": count, "latest_date_utc": iso(latest), "invalid": invalid,
             "in_fleets": ranks} for host, count, latest, invalid, ranks in rows]


def reports(conn, host=None, since=None, after=None, limit=100, newest_first=True):
    """Reports by id, the newest first (or the oldest), after the id `after`
    where given, at most limit: a page of a keyset."""
    order, beyond = ("DESC", "<") if newest_first else ("ASC", ">")
    rows = conn.execute(
        "SELECT r.id, r.sha256, m.host, r.kind, r.valid, r.invalid_because, r.date_utc "
        "FROM reports r LEFT JOIN machines m ON m.id = r.machine_id "
        "WHERE (%(host)s::text IS NULL OR m.host = %(host)s) "
        "AND (%(since)s::timestamptz IS NULL OR r.date_utc >= %(since)s) "
        f"AND (%(after)s::bigint IS NULL OR r.id {beyond} %(after)s) "
        f"ORDER BY r.id {order} LIMIT %(limit)s",
        {"host": host, "since": since, "after": after, "limit": limit}).fetchall()
    return [{"id": i, "sha256": sha, "host": h, "kind": kind, "valid": valid,
             "invalid_because": why, "date_utc": iso(date)}
            for i, sha, h, kind, valid, why, date in rows]


def uploaded(conn, report):
    """The report's body as uploaded, or None."""
    row = conn.execute("SELECT uploaded FROM reports WHERE id = %s", (report,)).fetchone()
    return bytes(row[0]) if row else None


def uploaded_input(conn, kind, short_hash):
    """The body as uploaded of the report of kind whose hash starts with
    short_hash (12 hexadecimal digits), or None."""
    row = conn.execute("SELECT uploaded FROM reports WHERE kind = %s AND left(sha256, 12) = %s "
                       "ORDER BY id LIMIT 1", (kind, short_hash)).fetchone()
    return bytes(row[0]) if row else None


# A change's figures, as kept when its series last changed: every page and
# answer reads these, none finds them again.
CHANGE = ("c.kind", "c.first_report_id", "c.last_report_id", "c.before_median",
          "c.after_median", "c.ratio", "c.ratio_low", "c.ratio_high", "c.p_value", "c.slope",
          "c.slope_low", "c.slope_high", "c.slope_per_day")
CHANGE_KEYS = ("change", "first_report", "last_report", "before_median", "after_median",
               "ratio", "ratio_low", "ratio_high", "p_value", "slope", "slope_low",
               "slope_high", "slope_per_day")


def regressions(conn, after=None, limit=None):
    """Changes, newest first (by id), after the id `after` where given, at
    most limit; "series" is its series' id, "kind" whether it is a
    machine's, a fleet's node's or a kind of node's, and "change" a step or
    a drift."""
    rows = conn.execute(
        "SELECT c.id, s.id, coalesce(s.description->>'kind', 'machine'), "
        "coalesce(m.host, s.description->>'host', s.description->>'description'), s.threads, "
        + ", ".join(CHANGE) + ", coalesce(a.expected, false), a.note "
        "FROM change_points c "
        "JOIN series s ON s.id = c.series_id LEFT JOIN machines m ON m.id = s.machine_id "
        "LEFT JOIN annotations a ON a.change_point_id = c.id "
        "WHERE %(after)s::bigint IS NULL OR c.id < %(after)s ORDER BY c.id DESC "
        "LIMIT %(limit)s", {"after": after, "limit": limit}).fetchall()
    keys = ("id", "series", "kind", "host", "threads", *CHANGE_KEYS, "expected", "note")
    return [dict(zip(keys, row)) for row in rows]


def changes_of(conn, series_ids):
    """{series id: [its changes, in order]}, each with the SHA-256 of its
    first (and a drift's last) report."""
    found = {}
    for series, first, last, *figures in conn.execute(
            "SELECT c.series_id, f.sha256, l.sha256, " + ", ".join(CHANGE[3:])
            + ", c.kind FROM change_points c JOIN reports f ON f.id = c.first_report_id "
            "LEFT JOIN reports l ON l.id = c.last_report_id WHERE c.series_id = ANY(%s) "
            "ORDER BY c.series_id, f.date_utc NULLS FIRST, f.id", (list(series_ids),)).fetchall():
        *values, kind = figures
        found.setdefault(series, []).append(
            {"kind": kind, "first_sha256": first, "last_sha256": last,
             **dict(zip(CHANGE_KEYS[3:], values))})
    return found


def series_by_key(conn, keys):
    """{series key: id} of the series that are kept among keys."""
    return dict(conn.execute("SELECT key, id FROM series WHERE key = ANY(%s)",
                             (list(keys),)).fetchall())


def change_point_sides(conn, change_points):
    """{change point id: (sha256 of the first report after it, sha256 of the
    last before it or None)}, in its series' order."""
    return {c: (after, before) for c, after, before in conn.execute(
        "SELECT c.id, a.sha256, (SELECT b.sha256 FROM points p JOIN reports b ON b.id = "
        "p.report_id WHERE p.series_id = c.series_id AND (coalesce(b.date_utc, '-infinity'), "
        "b.id) < (coalesce(a.date_utc, '-infinity'), a.id) ORDER BY coalesce(b.date_utc, "
        "'-infinity') DESC, b.id DESC LIMIT 1) FROM change_points c JOIN reports a "
        "ON a.id = c.first_report_id WHERE c.id = ANY(%s)", (list(change_points),)).fetchall()}


def hashes_of(conn, report_ids):
    """{report id: its SHA-256}."""
    return dict(conn.execute("SELECT id, sha256 FROM reports WHERE id = ANY(%s)",
                             (list(report_ids),)).fetchall())


def series_description(conn, series_id):
    """A series' description (its key's fields), or None."""
    found = conn.execute("SELECT description FROM series WHERE id = %s", (series_id,)).fetchone()
    return found[0] if found else None


def series_with_points(conn, series_id):
    """A series with its points in date order and its change points, or None."""
    found = conn.execute(
        "SELECT s.id, coalesce(m.host, s.description->>'host'), s.threads, s.description "
        "FROM series s "
        "LEFT JOIN machines m ON m.id = s.machine_id WHERE s.id = %s", (series_id,)).fetchone()
    if found is None:
        return None
    points = conn.execute(
        "SELECT r.id, r.sha256, r.date_utc, p.value FROM points p "
        "JOIN reports r ON r.id = p.report_id WHERE p.series_id = %s "
        "ORDER BY r.date_utc NULLS FIRST, r.id", (series_id,)).fetchall()
    changes = conn.execute(
        "SELECT c.id, " + ", ".join(CHANGE) + ", coalesce(a.expected, false) "
        "FROM change_points c LEFT JOIN annotations a ON a.change_point_id = c.id "
        "WHERE c.series_id = %s ORDER BY c.first_report_id", (series_id,)).fetchall()
    return {"id": found[0], "host": found[1], "threads": found[2], "description": found[3],
            "measure": found[3].get("measure", "seconds"),
            "points": [{"report": i, "sha256": sha, "date_utc": iso(d), "value": value}
                       for i, sha, d, value in points],
            "change_points": [dict(zip(("id", *CHANGE_KEYS, "expected"), c)) for c in changes]}


# The reports a page shows, each (kind, sha256, body), the newest first.

def report_by_hash(conn, sha):
    """The report whose SHA-256 starts with sha (hexadecimal digits only, 12
    at least, so that the prefix holds no wildcard of LIKE)."""
    return conn.execute("SELECT kind, sha256, body FROM reports WHERE left(sha256, 12) = %s "
                        "AND sha256 LIKE %s ORDER BY id LIMIT 1", (sha[:12], sha + "%")).fetchall()


def machine_reports(conn, host, limit, before=None):
    """(kind, sha256, body, id) of the machine's reports, newest first, those
    before the report `before` in that order where given: a page of a
    keyset."""
    return conn.execute(
        "SELECT r.kind, r.sha256, r.body, r.id FROM reports r "
        "JOIN machines m ON m.id = r.machine_id WHERE m.host = %(host)s AND r.kind = 'report' "
        "AND (%(before)s::bigint IS NULL OR (coalesce(r.date_utc, '-infinity'), r.id) < "
        "(SELECT coalesce(date_utc, '-infinity'), id FROM reports WHERE id = %(before)s)) "
        "ORDER BY coalesce(r.date_utc, '-infinity') DESC, r.id DESC LIMIT %(limit)s",
        {"host": host, "limit": limit, "before": before}).fetchall()


def series_reports(conn, series_id, limit):
    return conn.execute(
        "SELECT r.kind, r.sha256, r.body FROM points p JOIN reports r ON r.id = p.report_id "
        "WHERE p.series_id = %(series)s " + NEWEST,
        {"series": series_id, "limit": limit}).fetchall()


def node_fleets(conn, host, limit):
    """The valid fleets a rank of which ran on host."""
    return conn.execute(
        "SELECT r.kind, r.sha256, r.body FROM reports r WHERE r.kind = 'fleet' AND r.valid "
        "AND r.id IN (SELECT report_id FROM fleet_ranks WHERE host = %(host)s) " + NEWEST,
        {"host": host, "limit": limit}).fetchall()


def chosen_reports(conn, ids, limit):
    return conn.execute(
        "SELECT r.kind, r.sha256, r.body FROM reports r WHERE r.id = ANY(%(ids)s) " + NEWEST,
        {"ids": list(ids), "limit": limit}).fetchall()


def fleets(conn, limit):
    """The newest fleets: (sha256, date, valid, invalid_because, ranks, nodes,
    SLOW ranks) each."""
    return conn.execute(
        "SELECT r.sha256, r.date_utc, r.valid, r.invalid_because, count(f.rank), "
        "count(DISTINCT f.host), count(f.rank) FILTER (WHERE f.slow) FROM reports r "
        "LEFT JOIN fleet_ranks f ON f.report_id = r.id WHERE r.kind = 'fleet' "
        "GROUP BY r.id ORDER BY r.date_utc DESC NULLS LAST, r.id DESC LIMIT %s",
        (limit,)).fetchall()


def state(conn):
    """What changes with every upload, every mark on a change point and every
    report taken back: the newest report's id, the newest mark's time and
    the newest deletion's id."""
    return conn.execute("SELECT (SELECT max(id) FROM reports), "
                        "(SELECT max(at) FROM annotations), "
                        "(SELECT max(id) FROM deletions)").fetchone()
