"""Notifications: the targets an admin names (a webhook, or a mail address),
and the messages of what the server finds, written to the outbox in the
caller's transaction, one for each target, once for each thing told: a
new slower change point, a report stored INVALID, nodes SLOW or WRONG TOTAL
in a fleet. sender.py delivers them. A webhook's secret is kept to sign
with and never shown back."""

import datetime
from urllib.parse import urlsplit

from psycopg.types.json import Jsonb

SCHEMA = "scenebench-notification/1"
FORMATS = ("json", "slack")
EVENTS = ("change", "invalid", "fleet")


class BadTarget(ValueError):
    """A target that cannot be added, said in one line."""


def check_webhook(url):
    try:
        parts = urlsplit(url)
        parts.port
    except ValueError:
        parts = None
    if parts is None or parts.scheme not in ("http", "https") or not parts.hostname:
        raise BadTarget(f"{url!r} is not an http or https URL")
    if any(c.isspace() or ord(c) < 0x20 for c in url):
        raise BadTarget("a URL holds no space or control character")


def check_address(address):
    local, at, domain = address.rpartition("@")
    if (not at or not local or not domain or len(address) > 254
            or any(c.isspace() or ord(c) < 0x20 or c in "<>,;\"" for c in address)):
        raise BadTarget(f"{address!r} is not a mail address such as ops@example.org")


def add_target(conn, name, webhook=None, email=None, secret=None, format="json", rate=30):
    if webhook is not None:
        check_webhook(webhook)
        kind, address = "webhook", webhook
    else:
        check_address(email)
        kind, address, format = "email", email, "email"
    with conn.transaction():
        conn.execute("INSERT INTO notify_targets (name, kind, address, format, secret, rate) "
                     "VALUES (%s, %s, %s, %s, %s, %s)",
                     (name, kind, address, format, secret, rate))


def targets(conn):
    """(name, kind, address, format, signed, rate, made, pending) of every
    target, by name; the secret itself never."""
    return conn.execute(
        "SELECT t.name, t.kind, t.address, t.format, t.secret IS NOT NULL, t.rate, "
        "t.created_at, "
        "(SELECT count(*) FROM outbox o WHERE o.target_id = t.id AND o.delivered_at IS NULL "
        "AND o.given_up_at IS NULL AND o.digest_id IS NULL) "
        "FROM notify_targets t ORDER BY t.name").fetchall()


def remove_target(conn, name):
    """True where there was a target of that name; its messages go with it."""
    with conn.transaction():
        return conn.execute("DELETE FROM notify_targets WHERE name = %s RETURNING id",
                            (name,)).fetchone() is not None


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def enqueue(conn, event, event_key, summary, details):
    """The message to every target, in the caller's transaction; once for
    each target and event_key."""
    body = {"schema": SCHEMA, "event": event, "created_at": now_text(), "summary": summary,
            "details": details}
    conn.execute("INSERT INTO outbox (target_id, event, event_key, body) "
                 "SELECT id, %s, %s, %s FROM notify_targets "
                 "ON CONFLICT (target_id, event_key) DO NOTHING",
                 (event, event_key, Jsonb(body)))


def slower(change, ratio, slope_per_day):
    """Whether a change makes its series slower: a step up, a drift upward."""
    return (ratio or 0) > 1 if change == "step" else (slope_per_day or 0) > 0


def change_found(conn, change_point):
    """A new change point: told where it is slower (a step up, a drift
    upward); a faster one is good news for no one's pager."""
    row = conn.execute(
        "SELECT c.series_id, c.kind, c.ratio, c.before_median, c.after_median, c.p_value, "
        "c.slope_per_day, r.sha256, r.date_utc, s.threads, "
        "coalesce(s.description->>'kind', 'machine'), "
        "coalesce(m.host, s.description->>'host', s.description->>'description', '') "
        "FROM change_points c JOIN series s ON s.id = c.series_id "
        "JOIN reports r ON r.id = c.first_report_id LEFT JOIN machines m ON m.id = s.machine_id "
        "WHERE c.id = %s", (change_point,)).fetchone()
    series, change, ratio, before, after, p_value, per_day, sha, date, threads, kind, host = row
    if not slower(change, ratio, per_day):
        return
    if change == "step":
        what = f"{(ratio - 1) * 100:.1f}% slower"
    else:
        what = "drifting slower" + (f" by {per_day * 100:.2f}% a day" if per_day else "")
    summary = (f"{host} at {threads} thread(s): {what} ({change}) from report {sha[:12]}, "
               f"series {series}")
    enqueue(conn, "change", f"change:{series}:{sha}", summary, {
        "series": series, "host": host, "threads": threads, "kind": kind, "change": change,
        "ratio": ratio, "before_median": before, "after_median": after, "p_value": p_value,
        "slope_per_day": per_day, "first_report": sha,
        "first_date_utc": date.isoformat() if date else None, "page": f"/series/{series}/"})


def invalid_stored(conn, report, checked):
    host = checked.host or ""
    summary = (f"report {checked.sha256[:12]} ({checked.kind}) from {host or 'no host'} stored "
               f"INVALID: {checked.invalid_because}")
    enqueue(conn, "invalid", f"invalid:{checked.sha256}", summary, {
        "report": report, "sha256": checked.sha256, "host": host, "kind": checked.kind,
        "invalid_because": checked.invalid_because, "page": f"/reports/{checked.sha256}/"})


def fleet_verdicts(conn, report, checked):
    """Nodes SLOW or WRONG TOTAL in a stored fleet, in one message; whether
    there were any."""
    nodes = {}
    for rank in checked.data.get("ranks") or []:
        if not isinstance(rank, dict):
            continue
        node = str(rank.get("node") or rank.get("host") or "")
        if rank.get("total_right") is not True:
            nodes[node] = {"node": node, "verdict": "WRONG TOTAL", "ratio": None}
        elif rank.get("slow") is True and nodes.get(node, {}).get("verdict") != "WRONG TOTAL":
            ratio = rank.get("ratio_to_kind_median", rank.get("ratio_to_fleet_median"))
            nodes[node] = {"node": node, "verdict": "SLOW",
                           "ratio": ratio if isinstance(ratio, (int, float)) else None}
    if not nodes:
        return False
    told = ", ".join(f"{n['node']} {n['verdict']}"
                     + (f" {n['ratio']:.2f}x" if n["ratio"] is not None else "")
                     for n in nodes.values())
    fleet = checked.sha256[:12]
    enqueue(conn, "fleet", f"fleet:{checked.sha256}", f"fleet {fleet}: {told}", {
        "report": report, "sha256": checked.sha256, "fleet": fleet,
        "nodes": list(nodes.values()), "page": "/fleets/"})
    return True
