"""The service's HTTP side: uploads with a token; the stored reports as
JSON, every list a page of a keyset; and the pages, each with its tables,
charts and inputs beside it. One check of every request, whatever its
method, before anything else: the scope its route needs (read, upload,
admin), 401 without a live token, 403 with one of too small a scope. An
upload is refused before its body is read where its token is not good, or
it declares more than the limit. The API answers JSON, errors too; a page
that is not there is a page that says so; no answer carries a stack trace.
A database that cannot be reached is a 503 with Retry-After, and the
server stays up and reconnects by itself."""

import base64
import binascii
import datetime
import hashlib
import logging
import re
import threading
import time

import psycopg
from flask import Flask, Response, g, jsonify, request
from flask_limiter import Limiter
from flask_limiter.util import get_remote_address
from werkzeug.exceptions import HTTPException, RequestEntityTooLarge

from scenebench_server import intake, metrics, openapi, pages, queries, store, tokens

RETRY_AFTER_SECONDS = 5
LOG = logging.getLogger("scenebench-server")
# A page of a list of the API: this many items unless asked, at most MOST_LIMIT.
DEFAULT_LIMIT, MOST_LIMIT = 100, 1000
# Uploads per token and per address, each counted by every worker process on
# its own (flask-limiter's memory; docs/server.md).
DEFAULT_UPLOAD_RATE = "20 per second"
# Nothing from elsewhere, and nothing to run: the answers are data.
HEADERS = {"Content-Security-Policy": "default-src 'none'; frame-ancestors 'none'",
           "X-Content-Type-Options": "nosniff", "Referrer-Policy": "no-referrer",
           "Cache-Control": "no-store"}
# A page's own style and script, by their hashes; its charts from here.
PAGE_POLICY = ("default-src 'none'; img-src 'self'; style-src '{style}'; script-src '{script}'; "
               "frame-ancestors 'none'; form-action 'none'; base-uri 'none'")
INLINE = {"style": re.compile(r"<style>(.*?)</style>", re.S),
          "script": re.compile(r"<script>(.*?)</script>", re.S)}
# The scope each route that changes anything needs; every other request
# reads, which anyone may unless the server is private.
WRITES = {"upload": "upload", "delete": "admin", "mark_expected": "admin"}
SAFE_METHODS = ("GET", "HEAD", "OPTIONS")


class Refusal(Exception):
    """A request answered with status and said, before anything else of it."""

    def __init__(self, status, said, **headers):
        super().__init__(said)
        self.status, self.said, self.headers = status, said, headers


def inline_hash(kind, html):
    found = INLINE[kind].search(html)
    digest = hashlib.sha256(found[1].encode() if found else b"").digest()
    return "sha256-" + base64.b64encode(digest).decode()


def html_page(html, status=200):
    response = Response(html, status=status, mimetype="text/html")
    response.headers.update(HEADERS)
    response.headers["Content-Security-Policy"] = PAGE_POLICY.format(
        style=inline_hash("style", html), script=inline_hash("script", html))
    return response


def answer(status, **members):
    response = jsonify(members)
    response.status_code = status
    return response


def bearer():
    """The token of "Authorization: Bearer TOKEN", the scheme in any case."""
    scheme, _, token = request.headers.get("Authorization", "").strip().partition(" ")
    if scheme.lower() != "bearer":
        return None
    return token.strip() or None


def needed_scope(private):
    """The scope the request needs: its route's where it changes anything
    (any method but GET, HEAD and OPTIONS, on any path), else read where
    the server is private; None where anyone may."""
    if request.method not in SAFE_METHODS:
        return WRITES.get(request.endpoint, "admin")
    return "read" if private else None


def cursor_of(text):
    """A machines cursor: a host name in URL-safe base64."""
    return base64.urlsafe_b64encode(text.encode("utf-8", "surrogateescape")).decode()


def host_of_cursor(cursor):
    try:
        return base64.urlsafe_b64decode(cursor.encode("ascii")).decode("utf-8")
    except (binascii.Error, UnicodeError, ValueError):
        raise Refusal(400, "after takes the next cursor of the page before")


def page_of(items, limit, cursor):
    """(the page's items, the next page's cursor or None): items holds one
    more than limit where there are more."""
    if len(items) <= limit:
        return items, None
    return items[:limit], cursor(items[limit - 1])


def make_app(conninfo, private=False, upload_rate=DEFAULT_UPLOAD_RATE,
             metrics_series=metrics.DEFAULT_SERIES_CAP):
    """The application over the database at conninfo. private: reads need a
    token too. upload_rate: uploads allowed per token and per address.
    metrics_series: the most series /metrics exports."""
    app = Flask("scenebench-server")
    app.config["MAX_CONTENT_LENGTH"] = intake.MAX_BYTES
    app.config["RATELIMIT_HEADERS_ENABLED"] = True
    app.json.sort_keys = False
    local = threading.local()
    views = pages.Views()
    limiter = Limiter(get_remote_address, app=app, storage_uri="memory://",
                      strategy="moving-window")

    def db():
        conn = getattr(local, "conn", None)
        if conn is None or conn.closed:
            local.conn = conn = psycopg.connect(conninfo, autocommit=True, connect_timeout=5)
        return conn

    def on_api():
        return request.path.startswith("/api/")

    def refused(status, said, **headers):
        """The answer to a refused request, JSON on the API, a page elsewhere;
        the connection closed, so that no body left unread is read."""
        if on_api():
            response = answer(status, error=said)
        else:
            response = html_page(views.environment.get_template("not_found.html").render(
                site={"title": said}, title=f"{status}: {said.split(':')[0]}", said=said,
                generator="scenebench-server"), status)
        response.headers.update(headers)
        response.headers["Connection"] = "close"
        return response

    @app.before_request
    def start_clock():
        g.started = time.monotonic()

    @app.after_request
    def count_upload(response):
        # Every answer to an upload, refusals before its body included.
        if request.endpoint == "upload" and "started" in g:
            metrics.observe_upload(response.status_code, time.monotonic() - g.started)
        return response

    @app.before_request
    def check_request():
        if "\0" in request.path or any("\0" in v for v in request.args.values()):
            raise Refusal(404, "no such page: a path or an argument holds U+0000 (NUL)")
        wanted = needed_scope(private)
        if wanted is None:
            return
        holder = tokens.holder(db(), bearer())
        if holder is None:
            raise Refusal(401, "no token, or one that is not in use (Authorization: Bearer "
                               "TOKEN)", **{"WWW-Authenticate": 'Bearer realm="scenebench"'})
        if not tokens.grants(holder[1], wanted):
            raise Refusal(403, f"the token {holder[2]!r} is of the scope {holder[1]}, which "
                               f"may not {wanted}")
        g.holder = holder

    def token_key():
        token = bearer() or ""
        return "token:" + hashlib.sha256(token.encode("utf-8", "surrogateescape")).hexdigest()

    @app.post("/api/v1/reports")
    @limiter.limit(upload_rate)
    @limiter.limit(upload_rate, key_func=token_key)
    def upload():
        if (request.content_length or 0) > intake.MAX_BYTES:
            raise RequestEntityTooLarge()
        body = request.get_data(cache=False)
        try:
            checked = intake.check(body)
        except intake.Refused as refusal:
            return answer(refusal.status, error=refusal.reasons[0], reasons=refusal.reasons)
        report, created = store.store(db(), checked, body, g.holder[0])
        valid, why = (checked.valid, checked.invalid_because) if created else store.verdict(
            db(), report)
        return answer(201 if created else 200, id=report, sha256=checked.sha256, valid=valid,
                      invalid_because=why)

    def limit_asked():
        text = request.args.get("limit", str(DEFAULT_LIMIT))
        if not text.isascii() or not text.isdigit() or not 1 <= int(text) <= MOST_LIMIT:
            raise Refusal(400, f"limit takes a whole number from 1 to {MOST_LIMIT}")
        return int(text)

    def id_cursor():
        after = request.args.get("after")
        if after is not None and not (after.isascii() and after.isdigit() and len(after) < 19):
            raise Refusal(400, "after takes the next cursor of the page before")
        return int(after) if after is not None else None

    @app.get("/api/v1/machines")
    def machines():
        limit = limit_asked()
        after = request.args.get("after")
        rows = queries.machines(db(), host_of_cursor(after) if after else None, limit + 1)
        found, cursor = page_of(rows, limit, lambda m: cursor_of(m["host"]))
        return answer(200, machines=found, next=cursor)

    @app.get("/api/v1/reports")
    def reports():
        since = request.args.get("since")
        if since is not None:
            try:
                moment = datetime.datetime.fromisoformat(since)
                if moment.tzinfo is not None:
                    moment = moment.astimezone(datetime.timezone.utc)
                since = moment.isoformat()
            except (ValueError, OverflowError):
                raise Refusal(400, "since takes a date, such as 2027-01-02")
        order = request.args.get("order", "newest")
        if order not in ("newest", "oldest"):
            raise Refusal(400, "order takes newest or oldest")
        limit = limit_asked()
        rows = queries.reports(db(), request.args.get("host"), since, id_cursor(), limit + 1,
                               newest_first=order == "newest")
        found, cursor = page_of(rows, limit, lambda r: str(r["id"]))
        return answer(200, reports=found, next=cursor)

    @app.get("/api/v1/reports/<int:report>")
    def report(report):
        body = queries.uploaded(db(), report)
        if body is None:
            return answer(404, error=f"no report {report}")
        return Response(body, mimetype="application/json")

    @app.delete("/api/v1/reports/<int:report>")
    def delete(report):
        taken = store.delete_report(db(), report, g.holder[0], g.holder[2])
        if taken is None:
            return answer(404, error=f"no report {report}")
        return answer(200, id=report, sha256=taken["sha256"], deleted=True,
                      series_searched=taken["series_searched"])

    @app.get("/api/v1/regressions")
    def regressions():
        limit = limit_asked()
        rows = queries.regressions(db(), id_cursor(), limit + 1)
        found, cursor = page_of(rows, limit, lambda c: str(c["id"]))
        return answer(200, regressions=found, next=cursor)

    @app.post("/api/v1/regressions/<int:change_point>/expected")
    def mark_expected(change_point):
        said = request.get_json(silent=True)
        note = said.get("note") if isinstance(said, dict) else None
        if (not isinstance(said, dict) or not isinstance(said.get("expected"), bool)
                or not (note is None or isinstance(note, str) and len(note) <= 1000)):
            return answer(400, error='give {"expected": true or false} and at most a "note" '
                                     "of 1,000 characters")
        if note is not None and "\0" in note:
            return answer(422, error="a note holding U+0000 (NUL) cannot be kept")
        if not store.mark_expected(db(), change_point, said["expected"], note, g.holder[0]):
            return answer(404, error=f"no change point {change_point}")
        return answer(200, id=change_point, expected=said["expected"])

    @app.get("/api/v1/series/<int:series>")
    def series(series):
        found = queries.series_with_points(db(), series)
        if found is None:
            return answer(404, error=f"no series {series}")
        return answer(200, **found)

    @app.get("/api/v1/openapi.json")
    def api_description():
        return answer(200, **openapi.DESCRIPTION)

    @app.get("/metrics")
    def scraped():
        body, content_type = metrics.exposition(db(), request.headers.get("Accept"),
                                                metrics_series)
        return Response(body, content_type=content_type, headers={"Cache-Control": "no-store"})

    @app.get("/favicon.ico")
    def no_icon():
        # Browsers ask for one with every page; there is none, and that is no error.
        return Response(status=204)

    def page_routes(rules, name, build, query=()):
        """The page at each of rules, and beside it, as in a site's folder, its
        tables as CSV, its charts and its inputs as uploaded. query: the
        arguments of the URL's query that the page takes too."""
        def view(args):
            args = {**args, **{k: request.args[k] for k in query if k in request.args}}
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

        for number, rule in enumerate(rules):
            suffix = f"-{number}" if number else ""
            app.add_url_rule(rule, name + suffix, html)
            app.add_url_rule(rule + "tables/<key>.csv", name + "-table" + suffix, table)
            app.add_url_rule(rule + "charts/<key>.svg", name + "-chart" + suffix, chart)
            app.add_url_rule(rule + "data/<anchor>/<file>", name + "-data" + suffix, data)

    page_routes(["/"], "machines-page", pages.machines_page)
    page_routes(["/fleets/"], "fleets-page", pages.fleets_page)
    page_routes(["/regressions/"], "regressions-page", pages.regressions_page)
    page_routes(["/reports/<sha>/"], "report-page", pages.report_page)
    # A host by its path, or by ?host= where no path can name it ("..", a newline).
    page_routes(["/machines/<path:host>/", "/machines/"], "machine-page", pages.machine_page,
                query=("host", "before"))
    page_routes(["/series/<int:series_id>/"], "series-page", pages.series_page)
    page_routes(["/nodes/<path:host>/", "/nodes/"], "node-page", pages.node_page,
                query=("host",))
    page_routes(["/side-by-side/<chosen>/"], "side-by-side-page", pages.side_by_side_page)

    @app.errorhandler(Refusal)
    def refusal(error):
        return refused(error.status, error.said, **error.headers)

    @app.errorhandler(pages.NotFound)
    def no_page(error):
        return refused(404, str(error))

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
        said = (f"over {intake.MAX_BYTES // (1024 * 1024)} MB" if error.code == 413
                else "too many uploads; try again after Retry-After seconds" if error.code == 429
                else error.description)
        response = refused(error.code, said)
        if error.code == 405:
            response.headers["Allow"] = ", ".join(error.valid_methods or [])
        return response

    @app.errorhandler(Exception)
    def internal_error(error):
        LOG.error("internal error on %s %s: %s", request.method, request.path[:200],
                  type(error).__name__)
        return answer(500, error="internal error")

    @app.after_request
    def headers(response):
        for key, value in HEADERS.items():
            response.headers.setdefault(key, value)
        return response

    return app
