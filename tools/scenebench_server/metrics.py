"""The service's metrics for Prometheus, at GET /metrics: what the stored
series say, read from the database at each scrape (so that every worker
answers the same), and what the uploads met, counted by each worker and
summed over them (prometheus_client's multiprocess mode, its files in
PROMETHEUS_MULTIPROC_DIR, which serve sets before any worker starts).

Labels are bounded: a series' id, its host (or a kind of node's
description), its threads and its kind; an upload's HTTP status. At most
`series_cap` series and as many hosts are exported, the newest first; how
many were left out is a metric of its own."""

import os

UPLOAD_BUCKETS = (0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0)
DEFAULT_SERIES_CAP = 1000

# Per series, the newest newest first, at most %(cap)s: its newest value, its
# points, its changes slower and not marked expected, and the median of its
# points before its last change (of all its points where it has none).
SERIES = """
WITH chosen AS (
    SELECT s.id, coalesce(s.description->>'kind', 'machine') AS kind,
           coalesce(m.host, s.description->>'host', s.description->>'description', '') AS host,
           s.threads, max(p.report_id) AS newest_report, count(*) AS points
    FROM series s JOIN points p ON p.series_id = s.id
    LEFT JOIN machines m ON m.id = s.machine_id
    GROUP BY s.id, m.host ORDER BY max(p.report_id) DESC LIMIT %(cap)s)
SELECT c.id, c.kind, c.host, c.threads, c.points,
    (SELECT p.value FROM points p JOIN reports r ON r.id = p.report_id
     WHERE p.series_id = c.id
     ORDER BY r.date_utc DESC NULLS LAST, r.id DESC LIMIT 1),
    (SELECT count(*) FROM change_points cp
     LEFT JOIN annotations a ON a.change_point_id = cp.id
     WHERE cp.series_id = c.id AND NOT coalesce(a.expected, false)
       AND ((cp.kind = 'step' AND cp.ratio > 1) OR (cp.kind = 'drift' AND cp.slope > 0))),
    (SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY p.value)
     FROM points p JOIN reports r ON r.id = p.report_id
     WHERE p.series_id = c.id AND (last.id IS NULL
       OR (coalesce(r.date_utc, '-infinity'), r.id) < (coalesce(last.date_utc, '-infinity'),
                                                       last.id)))
FROM chosen c
LEFT JOIN LATERAL (
    SELECT f.id, f.date_utc FROM change_points cp JOIN reports f ON f.id = cp.first_report_id
    WHERE cp.series_id = c.id ORDER BY f.date_utc DESC NULLS LAST, f.id DESC LIMIT 1) last
    ON true
ORDER BY c.id
"""
INVALID = """
SELECT m.host, count(*) FROM reports r JOIN machines m ON m.id = r.machine_id
WHERE NOT r.valid GROUP BY m.host ORDER BY max(r.id) DESC LIMIT %(cap)s
"""
COUNTS = """
SELECT (SELECT count(DISTINCT series_id) FROM points),
       (SELECT count(DISTINCT machine_id) FROM reports WHERE NOT valid AND machine_id IS NOT NULL)
"""

_uploads = None


def uploads():
    """(the counter of uploads by status, the histogram of their seconds),
    made once a process, in no registry: each scrape gathers them."""
    global _uploads
    if _uploads is None:
        from prometheus_client import Counter, Histogram
        _uploads = (Counter("scenebench_uploads", "Uploads answered, by their HTTP status "
                            "(201 stored, 200 stored before, 4xx refused).", ["status"],
                            registry=None),
                    Histogram("scenebench_upload_seconds", "Seconds from an upload's request "
                              "to its answer.", buckets=UPLOAD_BUCKETS, registry=None))
    return _uploads


def observe_upload(status, seconds):
    counter, histogram = uploads()
    counter.labels(str(status)).inc()
    histogram.observe(seconds)


class StoredSeries:
    """A collector over the database, read at each scrape."""

    def __init__(self, conn, cap):
        self.conn, self.cap = conn, cap

    def collect(self):
        from prometheus_client.core import GaugeMetricFamily
        labels = ["series", "host", "threads", "kind"]
        families = {
            "newest": GaugeMetricFamily(
                "scenebench_series_newest_value", "The series' newest point: median seconds "
                "(a machine's), or a node's ratio to its kind's median (a node's).", labels=labels),
            "ratio": GaugeMetricFamily(
                "scenebench_series_ratio_to_before_change", "The newest point over the median of "
                "the points before the series' last change (of all its points where it has "
                "none).", labels=labels),
            "open": GaugeMetricFamily(
                "scenebench_series_open_slower_changes", "The series' changes that are slower "
                "and not marked expected.", labels=labels),
            "points": GaugeMetricFamily(
                "scenebench_series_points", "The series' points.", labels=labels),
        }
        rows = self.conn.execute(SERIES, {"cap": self.cap}).fetchall()
        for series, kind, host, threads, points, newest, open_slower, before in rows:
            values = [str(series), host, str(threads), kind]
            families["newest"].add_metric(values, newest)
            if before:
                families["ratio"].add_metric(values, newest / before)
            families["open"].add_metric(values, open_slower)
            families["points"].add_metric(values, points)
        yield from families.values()
        invalid = GaugeMetricFamily("scenebench_invalid_reports", "Reports stored INVALID, by "
                                    "host.", labels=["host"])
        hosts = self.conn.execute(INVALID, {"cap": self.cap}).fetchall()
        for host, count in hosts:
            invalid.add_metric([host], count)
        yield invalid
        all_series, all_hosts = self.conn.execute(COUNTS).fetchone()
        omitted = GaugeMetricFamily(
            "scenebench_metrics_omitted", "Series and hosts left out of these metrics by the "
            "cap (--metrics-series): above 0, some are not shown.", labels=["what"])
        omitted.add_metric(["series"], all_series - len(rows))
        omitted.add_metric(["hosts"], all_hosts - len(hosts))
        yield omitted


def exposition(conn, accept, cap):
    """(body, content type) of a scrape: OpenMetrics where the scraper asks
    for it, else Prometheus' text format."""
    from prometheus_client import CollectorRegistry, multiprocess
    from prometheus_client import exposition as text
    from prometheus_client.openmetrics import exposition as openmetrics
    registry = CollectorRegistry(auto_describe=False)
    if os.environ.get("PROMETHEUS_MULTIPROC_DIR"):
        multiprocess.MultiProcessCollector(registry)
    else:
        for instrument in uploads():
            registry.register(instrument)
    registry.register(StoredSeries(conn, cap))
    if "application/openmetrics-text" in (accept or ""):
        return openmetrics.generate_latest(registry), openmetrics.CONTENT_TYPE_LATEST
    return text.generate_latest(registry), text.CONTENT_TYPE_LATEST


_multiprocess = None


def share_between_processes(folder):
    """Counts kept in folder, summed over the processes forked from here:
    called before any of them starts and before prometheus_client is first
    imported, which reads the setting at import."""
    global _multiprocess
    os.environ["PROMETHEUS_MULTIPROC_DIR"] = folder
    from prometheus_client import multiprocess
    _multiprocess = multiprocess


def worker_ended(pid):
    """Drops a worker's live gauges (gunicorn's child_exit). It runs in the
    master's SIGCHLD handler, which must import nothing: the module was
    imported by share_between_processes."""
    if _multiprocess is not None:
        _multiprocess.mark_process_dead(pid)
