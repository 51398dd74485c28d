"""The service's HTTP side: uploads with a token, and the stored reports as
JSON. Answers are JSON, errors too, and none carries a stack trace; a
database that cannot be reached is a 503 with Retry-After, and the server
stays up and reconnects by itself."""

import datetime
import logging
import threading

import psycopg
from flask import Flask, Response, jsonify, request
from werkzeug.exceptions import HTTPException, RequestEntityTooLarge

from scenebench_server import intake, store, tokens

RETRY_AFTER_SECONDS = 5
LOG = logging.getLogger("scenebench-server")
# Nothing from elsewhere, and nothing to run: the answers are data.
HEADERS = {"Content-Security-Policy": "default-src 'none'; frame-ancestors 'none'",
           "X-Content-Type-Options": "nosniff", "Referrer-Policy": "no-referrer",
           "Cache-Control": "no-store"}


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
        return answer(200, machines=store.machines(db()))

    @app.get("/api/v1/reports")
    def reports():
        since = request.args.get("since")
        if since is not None:
            try:
                since = datetime.datetime.fromisoformat(since).isoformat()
            except ValueError:
                return answer(400, error="since takes a date, such as 2027-01-02")
        return answer(200, reports=store.reports(db(), request.args.get("host"), since))

    @app.get("/api/v1/reports/<int:report>")
    def report(report):
        body = store.uploaded(db(), report)
        if body is None:
            return answer(404, error=f"no report {report}")
        return Response(body, mimetype="application/json")

    @app.get("/api/v1/regressions")
    def regressions():
        return answer(200, regressions=store.regressions(db()))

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
        response.headers.update(HEADERS)
        return response

    return app
