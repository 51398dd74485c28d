"""The service's pages, made of the results site's templates, tables and
charts. A page of stored reports (one report, a machine, a series, a node's
fleets, reports chosen side by side) is the results site of those reports;
the lists of the whole service (machines, fleets, regressions) are tables of
the same look. Beside each page, as in a site's folder: tables/KEY.csv,
charts/KEY.svg (drawn by gnuplot when asked for) and data/ANCHOR/NAME (an
input as uploaded). Reports come from the database (queries.py); each page
reads its newest PAGE_REPORTS at most."""

import collections
import datetime
import os
import re
import tempfile
import threading
import urllib.parse

from scenebench_server import queries, series
from scenebench_tools.core import gnuplot
from scenebench_tools.inputs.read import Input
from scenebench_tools.site import charts as site_charts, model as site_data, page as site_page
from scenebench_tools.site import series as site_series, tables as site_tables
from scenebench_tools.site.build import csv_text

TEMPLATES = os.path.join(os.path.dirname(os.path.realpath(__file__)), "templates")
PAGE_REPORTS = 200
SIDE_BY_SIDE_MOST = 50
# The name an input has in its data folder, by kind, as the site names it.
FILE_NAMES = {"report": "report.json", "comparison": "comparison.json", "fleet": "fleet.json"}
ANCHOR = re.compile(r"^(report|comparison|fleet)-([0-9a-f]{12})$")
SHA256 = re.compile(r"^[0-9a-f]{12,64}$")
CACHED_VIEWS = 32


class NotFound(Exception):
    """No such page: one line for people."""


def quoted(text):
    """text as one segment of a URL's path."""
    return urllib.parse.quote(str(text), safe="")


def page_href(kind, host, **query):
    """The page of a machine or a node (kind "machines" or "nodes"): by its
    path, or by ?host= where no path can name it: a name of dots alone,
    which a browser takes for a step up or none, or one with a control
    character, which a path does not match."""
    if host.strip(".") and not any(ord(c) < 0x20 or c == "\x7f" for c in host):
        base = f"/{kind}/{quoted(host)}/"
    else:
        base, query = f"/{kind}/", {"host": host, **query}
    return base + ("?" + urllib.parse.urlencode(query) if query else "")


def named_host(host):
    if host is None:
        raise NotFound("a machine or node is named by its path, or by ?host=NAME")
    return host


def inputs_of(rows):
    """The site's inputs of stored reports, oldest first, each named by the
    first 12 digits of its hash (the folder a site's label shows)."""
    return [Input(kind, f"{sha[:12]}/{FILE_NAMES[kind]}", body, sha)
            for kind, sha, body in reversed(rows)]


def site_of(rows, title):
    """The site's model of the stored reports rows (kind, sha256, body),
    newest first; the only file of each input its own JSON."""
    site = site_data.model(inputs_of(rows), title)
    for item in site["machines"] + site["comparisons"] + site["fleets"]:
        item["files"] = item["files"][:1]
        item["path"] = f"{item['files'][0][1]} of {item['anchor']}"
    return site


class View:
    """A page: its template and what it shows; its tables by key, for the CSV
    beside it; and, for a page of reports, the site's model, for its charts
    and data."""

    def __init__(self, template, title, tables, site=None, **shown):
        self.template, self.title, self.site, self.shown = template, title, site, shown
        self.tables = tables
        self.by_key = {t["id"]: t for entry in tables.values()
                       for t in (entry if isinstance(entry, list) else [entry])}

    def html(self, environment):
        charts = site_charts.names(self.site) if self.site else {}
        site = self.site or {"title": self.title}
        return environment.get_template(self.template).render(
            site=site, tables=self.tables, charts=charts, title=self.title,
            open_sections=site_page.OPEN_SECTIONS, generator="scenebench-server", **self.shown)

    def csv(self, key):
        t = self.by_key.get(key)
        if t is None:
            raise NotFound(f"no table {key} on this page")
        return csv_text(t)

    def chart(self, key):
        """The chart's SVG, drawn now."""
        script_of = site_charts.makers(self.site).get(key) if self.site else None
        if script_of is None:
            raise NotFound(f"no chart {key} on this page")
        with tempfile.TemporaryDirectory(prefix="scenebench-chart-") as folder:
            path = os.path.join(folder, "chart.svg")
            gnuplot.draw(script_of(path))
            with open(path, "rb") as f:
                return f.read()


def site_view(conn, rows, title, keep_series=None, newest_first=False, older=None):
    """The site of rows (newest first) as a page, each series' changes as
    the server keeps them; keep_series: which series it shows; newest_first:
    the reports' table too; older: the link to the page of older ones."""
    if not rows:
        raise NotFound("no report here")
    site = site_of(rows, title)
    if keep_series is not None:
        site["series"] = [s for s in site["series"] if keep_series(s)]
    with_kept_changes(conn, site)
    site["regressions"] = site_series.regressions_of(site["series"])
    site["suspects"] = site_series.suspects_of(site["series"])
    if newest_first:
        site["machines"].reverse()
    return View("reports.html", title, site_tables.all_tables(site), site, older=older)


def with_kept_changes(conn, site):
    """Each line of the site's series that the server keeps as a series is
    given the changes kept for it, as found when it last changed, in place
    of those the page's own points would give: one figure for one change,
    on every page and in the API. A change whose points the page does not
    show is left out; a line the server does not judge has none."""
    machines = {r["anchor"]: r for r in site["machines"]}
    lines = {(s["anchor"], name): key for s in site["series"]
             for key, name in series.kept_lines(s, machines)}
    ids = queries.series_by_key(conn, set(lines.values()))
    kept = queries.changes_of(conn, ids.values())
    for s in site["series"]:
        position = {p["anchor"].split("-", 1)[1]: i for i, p in enumerate(s["points"])}
        for line in s["lines"]:
            key = lines.get((s["anchor"], line["name"]))
            line["changes"] = []
            for c in kept.get(ids.get(key), []) if key else []:
                index = position.get(c["first_sha256"][:12])
                end = position.get((c["last_sha256"] or "")[:12])
                if index is None or (c["kind"] == "drift" and end is None):
                    continue
                line["changes"].append({**c, "index": index, "end": end})


def report_page(conn, sha):
    if not SHA256.match(sha):
        raise NotFound("a report is named by its SHA-256, 12 hexadecimal digits at least")
    rows = queries.report_by_hash(conn, sha)
    if not rows:
        raise NotFound(f"no report {sha}")
    return site_view(conn, rows, f"report {rows[0][1][:12]}")


def machine_page(conn, host=None, before=None):
    """A machine's newest PAGE_REPORTS reports, newest first, or those before
    the report `before`; a link to the older ones where there are more."""
    host = named_host(host)
    if before is not None and not (before.isascii() and before.isdigit() and len(before) < 19):
        raise NotFound("before takes the id of a report")
    rows = queries.machine_reports(conn, host, PAGE_REPORTS + 1,
                                   int(before) if before is not None else None)
    older = page_href("machines", host, before=rows[PAGE_REPORTS - 1][3]) \
        if len(rows) > PAGE_REPORTS else None
    rows = [row[:3] for row in rows[:PAGE_REPORTS]]
    which = "older" if before is not None else "newest"
    return site_view(conn, rows, f"{host}: {len(rows)} of its {which} report(s), newest first",
                     newest_first=True, older=older)


def series_page(conn, series_id):
    description = queries.series_description(conn, series_id)
    if description is None:
        raise NotFound(f"no series {series_id}")
    rows = queries.series_reports(conn, series_id, PAGE_REPORTS)
    named = f"series {series_id}"
    kind, host = description.get("kind"), description.get("host")
    if kind == "node":
        return site_view(conn, rows, f"{named}: node {host}, its {len(rows)} newest fleet(s)",
                         keep_series=lambda s: s["kind"] == "node" and s["host"] == host)
    if kind == "kind":
        return site_view(conn, rows, f"{named}: kind of node {description.get('description')}, "
                                     f"its {len(rows)} newest fleet(s)",
                         keep_series=lambda s: s["kind"] == "kind")
    return site_view(conn, rows, f"{named}: {host} at {description.get('threads')} "
                                 f"thread(s), its {len(rows)} newest point(s)")


def node_page(conn, host=None):
    host = named_host(host)
    rows = queries.node_fleets(conn, host, PAGE_REPORTS)
    return site_view(conn, rows, f"node {host} across its {len(rows)} newest fleet(s)",
                     keep_series=lambda s: s["kind"] == "node" and s["host"] == host)


def side_by_side_page(conn, chosen):
    ids = chosen.split("+")
    if not 1 <= len(ids) <= SIDE_BY_SIDE_MOST or not all(re.fullmatch(r"[0-9]{1,18}", i)
                                                         for i in ids):
        raise NotFound(f"side by side takes 1 to {SIDE_BY_SIDE_MOST} report ids joined by +, "
                       "such as 12+15")
    rows = queries.chosen_reports(conn, [int(i) for i in ids], SIDE_BY_SIDE_MOST)
    return site_view(conn, rows, f"{len(rows)} report(s) side by side")


def cell_link(text, href):
    return site_tables.cell(text, href=href)


def machines_page(conn):
    rows = queries.machines(conn)
    table = site_tables.table("machines", ["machine", "reports", "INVALID", "newest",
                                           "in fleets"], [
        site_tables.row([cell_link(m["host"], page_href("machines", m["host"])),
                         site_tables.count(m["reports"]), site_tables.count(m["invalid"]),
                         site_tables.cell(date_text(m["latest_date_utc"])),
                         cell_link(str(m["in_fleets"]), page_href("nodes", m["host"]))
                         if m["in_fleets"] else site_tables.count(0)], invalid=bool(m["invalid"]))
        for m in rows])
    return View("listing.html", "Machines", {"machines": table}, intro=(
        f"{len(rows)} machine(s). Each machine's page holds its reports, their history and "
        "change points; a node's, its fleets."))


def fleets_page(conn):
    rows = queries.fleets(conn, PAGE_REPORTS * 5)
    table = site_tables.table("fleets", ["fleet", "date", "ranks", "nodes", "SLOW", "verdict"], [
        site_tables.row([cell_link(sha[:12], f"/reports/{sha}/"), site_tables.cell(date_text(d)),
                         site_tables.count(ranks), site_tables.count(nodes),
                         site_tables.count(slow),
                         site_tables.cell("valid" if valid else f"INVALID: {why}",
                                          flag=not valid)], invalid=not valid)
        for sha, d, valid, why, ranks, nodes, slow in rows])
    return View("listing.html", "Fleets", {"fleets": table},
                intro=f"The {len(rows)} newest fleet(s), newest first.")


def regressions_page(conn):
    """Every change, steps and drifts, newest first, as the API lists them:
    a step with the reports on either side of it, a drift with its first and
    last."""
    regressions = queries.regressions(conn)
    sides = queries.change_point_sides(conn, [c["id"] for c in regressions])
    shas = queries.hashes_of(conn, [c["last_report"] for c in regressions if c["last_report"]])

    def ends(c):
        after, before = sides[c["id"]]
        return (after, shas[c["last_report"]]) if c["change"] == "drift" else (before, after)

    table = site_tables.table("regressions", [
        "change", "series", "machine", "threads", "before", "after", "ratio", "interval",
        "per report", "p", "from", "to", "expected"], [
        site_tables.row([
            site_tables.cell(("slower" if c["ratio"] > 1 else "faster")
                             + (" drift" if c["change"] == "drift" else ""),
                             flag=c["ratio"] > 1 and not c["expected"]),
            cell_link(str(c["series"]), f"/series/{c['series']}/"),
            host_cell(c["kind"], c["host"]),
            site_tables.count(c["threads"]), site_tables.seconds(c["before_median"]),
            site_tables.seconds(c["after_median"]), site_tables.ratio(c["ratio"]),
            site_tables.cell("-" if c["ratio_low"] is None
                             else f"{c['ratio_low']:.3f} to {c['ratio_high']:.3f}"),
            site_tables.percent(c["slope"]),
            site_tables.cell(f"{c['p_value']:.2g}", c["p_value"]),
            report_cell(ends(c)[0]), report_cell(ends(c)[1]),
            site_tables.cell("expected" if c["expected"] else "", note=c["note"])])
        for c in regressions], "changes: a ratio below 1 is faster; a node's, of its ratio "
                               "to its kind's median")
    slower = sum(1 for c in regressions if c["ratio"] > 1 and not c["expected"])
    return View("listing.html", "Regressions", {"regressions": table}, intro=(
        f"{len(regressions)} change(s), newest first, {slower} to slower and not "
        "expected: where a series' timings moved, and stayed, by more than their noise, a "
        "step or a drift. An admin marks one expected with POST "
        "/api/v1/regressions/ID/expected."))


def host_cell(kind, host):
    """A change's machine, or its fleets' node, linked to its page; a kind
    of node by its description."""
    if not host:
        return site_tables.cell("-")
    if kind == "kind":
        return site_tables.cell(f"kind {host}")
    if kind == "node":
        return cell_link(f"node {host}", page_href("nodes", host))
    return cell_link(host, page_href("machines", host))


def report_cell(sha):
    return cell_link(sha[:12], f"/reports/{sha}/") if sha else site_tables.cell("-")


def date_text(moment):
    """A stored date (a datetime, or its ISO text as the API gives it) as
    the site writes dates."""
    if isinstance(moment, str):
        moment = datetime.datetime.fromisoformat(moment)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ") if moment is not None else "-"


def data(conn, anchor):
    """(name, bytes as uploaded) of the input of anchor."""
    found = ANCHOR.match(anchor)
    if found is None:
        raise NotFound(f"no input {anchor}")
    body = queries.uploaded_input(conn, *found.groups())
    if body is None:
        raise NotFound(f"no input {anchor}")
    return FILE_NAMES[found[1]], body


class Views:
    """Pages built once per state of the database, kept for their charts and
    tables: a page's charts are asked for right after it, each a request of
    its own. Any new upload, or mark on a change point, makes every page new."""

    def __init__(self):
        self.kept = collections.OrderedDict()
        self.lock = threading.Lock()
        self.environment = site_page.environment(TEMPLATES)

    def get(self, conn, path, build):
        stamp = queries.state(conn)
        with self.lock:
            view = self.kept.get((path, stamp))
            if view is not None:
                self.kept.move_to_end((path, stamp))
                return view
        view = build()
        with self.lock:
            self.kept[(path, stamp)] = view
            while len(self.kept) > CACHED_VIEWS:
                self.kept.popitem(last=False)
        return view
