"""The service's HTTP side: uploads with a token; the stored reports as
JSON; and the pages, each with its tables, charts and inputs beside it. The
API answers JSON, errors too; a page that is not there is a line of plain
text; no answer carries a stack trace. A database that cannot be reached is
a 503 with Retry-After, and the server stays up and reconnects by itself."""

import base64
import datetime
import hashlib
import logging
import re
import threading

import psycopg
from flask import Flask, Response, jsonify, request
from werkzeug.exceptions import HTTPException, RequestEntityTooLarge

from scenebench_server import intake, pages, queries, store, tokens

RETRY_AFTER_SECONDS = 5
LOG = logging.getLogger("scenebench-server")
# Nothing from elsewhere, and nothing to run: the answers are data.
HEADERS = {"Content-Security-Policy": "default-src 'none'; frame-ancestors 'none'",
           "X-Content-Type-Options": "nosniff", "Referrer-Policy": "no-referrer",
           "Cache-Control": "no-store"}
# A page's own style and script, by their hashes; its charts from here.
PAGE_POLICY = ("default-src 'none'; img-src 'self'; style-src '{style}'; script-src '{script}'; "
               "frame-ancestors 'none'; form-action 'none'; base-uri 'none'")
INLINE = {"style": re.compile(r"<style>(.*?)</style>", re.S),
          "script": re.compile(r"<script>(.*?)</script>", re.S)}


def inline_hash(kind, html):
    found = INLINE[kind].search(html)
    digest = hashlib.sha256(found[1].encode() if found else b"").digest()
    return "sha256-" + base64.b64encode(digest).decode()


def html_page(html):
    response = Response(html, mimetype="text/html")
    response.headers.update(HEADERS)
    response.headers["Content-Security-Policy"] = PAGE_POLICY.format(
        style=inline_hash("style", html), script=inline_hash("script", html))
    return response


def answer(status, **members):
    response = jsonify(members)
    response.status_code = status
    return response


def make_app(conninfo, private=False):
    """The application over the database at conninfo. private: reads need a
    token too."""
    app = Flask("scenebench-server")
    app.config["MAX_CONTENT_LENGTH"] = intake.MAX_BYTES
    app.json.sort_keys = False
    local = threading.local()

    def db():
        conn = getattr(local, "conn", None)
        if conn is None or conn.closed:
            local.conn = conn = psycopg.connect(conninfo, autocommit=True, connect_timeout=5)
        return conn

    def bearer():
        given = request.headers.get("Authorization", "")
        return given[len("Bearer "):].strip() if given.startswith("Bearer ") else None

    def unauthorised():
        response = answer(401, error="no token, or one that is not in use (Authorization: "
                                     "Bearer TOKEN)")
        response.headers["WWW-Authenticate"] = 'Bearer realm="scenebench"'
        return response

    @app.before_request
    def reads_may_be_private():
        if private and request.method == "GET" and tokens.holder(db(), bearer()) is None:
            return unauthorised()
        return None

    @app.post("/api/v1/reports")
    def upload():
        holder = tokens.holder(db(), bearer(), ("upload", "admin"))
        if holder is None:
            return unauthorised()
        if (request.content_length or 0) > intake.MAX_BYTES:
            raise RequestEntityTooLarge()
        body = request.get_data(cache=False)
        try:
            checked = intake.check(body)
        except intake.Refused as refused:
            return answer(refused.status, error=refused.reasons[0], reasons=refused.reasons)
        report, created = store.store(db(), checked, body, holder[0])
        valid, why = (checked.valid, checked.invalid_because) if created else store.verdict(
            db(), report)
        return answer(201 if created else 200, id=report, sha256=checked.sha256, valid=valid,
                      invalid_because=why)

    @app.get("/api/v1/machines")
    def machines():
        return answer(200, machines=queries.machines(db()))

    @app.get("/api/v1/reports")
    def reports():
        since = request.args.get("since")
        if since is not None:
            try:
                since = datetime.datetime.fromisoformat(since).isoformat()
            except ValueError:
                return answer(400, error="since takes a date, such as 2027-01-02")
        return answer(200, reports=queries.reports(db(), request.args.get("host"), since))

    @app.get("/api/v1/reports/<int:report>")
    def report(report):
        body = queries.uploaded(db(), report)
        if body is None:
            return answer(404, error=f"no report {report}")
        return Response(body, mimetype="application/json")

    @app.get("/api/v1/regressions")
    def regressions():
        return answer(200, regressions=queries.regressions(db()))

    @app.post("/api/v1/regressions/<int:change_point>/expected")
    def mark_expected(change_point):
        holder = tokens.holder(db(), bearer(), ("admin",))
        if holder is None:
            return unauthorised()
        said = request.get_json(silent=True)
        note = said.get("note") if isinstance(said, dict) else None
        if (not isinstance(said, dict) or not isinstance(said.get("expected"), bool)
                or not (note is None or isinstance(note, str) and len(note) <= 1000)):
            return answer(400, error='give {"expected": true or false} and at most a "note" '
                                     "of 1,000 characters")
        if note is not None and "\0" in note:
            return answer(422, error="a note holding U+0000 (NUL) cannot be kept")
        if not store.mark_expected(db(), change_point, said["expected"], note, holder[0]):
            return answer(404, error=f"no change point {change_point}")
        return answer(200, id=change_point, expected=said["expected"])

    @app.get("/api/v1/series/<int:series>")
    def series(series):
        found = queries.series_with_points(db(), series)
        if found is None:
            return answer(404, error=f"no series {series}")
        return answer(200, **found)

    @app.get("/favicon.ico")
    def no_icon():
        # Browsers ask for one with every page; there is none, and that is no error.
        return Response(status=204)

    views = pages.Views()

    def page_routes(rule, name, build):
        """The page at rule, and beside it, as in a site's folder, its tables
        as CSV, its charts and its inputs as uploaded."""
        def view(args):
            return views.get(db(), (name, tuple(sorted(args.items()))),
                             lambda: build(db(), **args))

        def html(**args):
            return html_page(view(args).html(views.environment))

        def table(key, **args):
            return Response(view(args).csv(key), mimetype="text/csv", headers={
                "Content-Disposition": f'attachment; filename="{key}.csv"'})

        def chart(key, **args):
            return Response(view(args).chart(key), mimetype="image/svg+xml")

        def data(anchor, file, **args):
            file_name, body = pages.data(db(), anchor)
            if file != file_name:
                raise pages.NotFound(f"no file {file} of {anchor}")
            return Response(body, mimetype="application/json")

        app.add_url_rule(rule, name, html)
        app.add_url_rule(rule + "tables/<key>.csv", name + "-table", table)
        app.add_url_rule(rule + "charts/<key>.svg", name + "-chart", chart)
        app.add_url_rule(rule + "data/<anchor>/<file>", name + "-data", data)

    page_routes("/", "machines-page", pages.machines_page)
    page_routes("/fleets/", "fleets-page", pages.fleets_page)
    page_routes("/regressions/", "regressions-page", pages.regressions_page)
    page_routes("/reports/<sha>/", "report-page", pages.report_page)
    page_routes("/machines/<path:host>/", "machine-page", pages.machine_page)
    page_routes("/series/<int:series_id>/", "series-page", pages.series_page)
    page_routes("/nodes/<path:host>/", "node-page", pages.node_page)
    page_routes("/side-by-side/<chosen>/", "side-by-side-page", pages.side_by_side_page)

    @app.errorhandler(pages.NotFound)
    def no_page(error):
        return Response(str(error) + "\n", status=404, mimetype="text/plain")

    @app.errorhandler(psycopg.OperationalError)
    def database_away(error):
        # The connection is dropped; the next request makes a new one.
        conn = getattr(local, "conn", None)
        if conn is not None:
            try:
                conn.close()
            except Exception:
                pass
            local.conn = None
        LOG.warning("database unreachable: %s", str(error).splitlines()[0] if str(error) else "")
        response = answer(503, error="the database cannot be reached; try again")
        response.headers["Retry-After"] = str(RETRY_AFTER_SECONDS)
        return response

    @app.errorhandler(HTTPException)
    def http_error(error):
        return answer(error.code, error=error.description if error.code != 413 else
                      f"over {intake.MAX_BYTES // (1024 * 1024)} MB")

    @app.errorhandler(Exception)
    def internal_error(error):
        LOG.error("internal error on %s %s: %s", request.method, request.path,
                  type(error).__name__)
        return answer(500, error="internal error")

    @app.after_request
    def headers(response):
        for key, value in HEADERS.items():
            response.headers.setdefault(key, value)
        return response

    return app
