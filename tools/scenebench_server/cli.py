"""Results server: scenebench's reports uploaded over HTTP, checked, kept in
PostgreSQL, and served as pages and as JSON.

  serve        answers on --listen (default 127.0.0.1:8470), served by
               Debian's gunicorn in --workers processes of --threads
               threads: POST /api/v1/reports with "Authorization: Bearer
               TOKEN" stores a scaling report, comparison or fleet report
               (201 new, 200 already stored, 400 not JSON, 422 not a report
               of a known schema, 401 no live token, 403 a token without the
               scope, 413 over 5 MB, 429 over --upload-rate, 503 with
               Retry-After while the database is away), refused before its
               body is read where the token is not good or it declares too
               much; DELETE /api/v1/reports/ID (admin) takes one back; GET
               /api/v1/machines, /api/v1/reports?host=H&since=DATE (each list
               a page: limit, after, next), /api/v1/reports/ID (the JSON as
               uploaded), /api/v1/series/ID, /api/v1/regressions and
               /api/v1/openapi.json answer anyone, or only holders of a token
               with --private. Every total is checked against the
               benchmark's known total, and every figure comes from the
               runs: a wrong total, or a summary that disagrees with the
               runs, is stored, marked INVALID with its reason. The pages,
               in the results site's look: / (machines), /fleets/,
               /regressions/, /reports/SHA256/, /machines/HOST/,
               /series/ID/, /nodes/HOST/ and /side-by-side/ID+ID.../, each
               table beside its page as tables/KEY.csv. One server a data
               folder. SIGTERM or Ctrl-C stops it.
  token add NAME [--scope read|upload|admin]
               prints a new token, once: only its SHA-256 is kept; read reads
               a --private server, upload also uploads, admin does all
  token list   every token's name, scope, and when it was made and revoked
  token revoke NAME
  search [--series ID]
               finds every series' changes again (or one series'), each over
               all its points: an upload searches only its series' newest
               points after the change before the last
  prune --older-than DURATION [--apply]
               lists the reports uploaded longer ago than DURATION (90d, 12w,
               36h), and with --apply takes them back as DELETE does, each
               recorded
  notify add NAME (--webhook URL [--secret-file F] [--format json|slack]
                   | --email ADDRESS) [--rate N]
               sends each new slower change point, each report stored
               INVALID and each fleet with nodes SLOW or WRONG TOTAL there:
               a webhook's body signed with the secret file's content, a
               mail through serve's --smtp; at least once, each message with
               its idempotency key, at most --rate an hour (the last a
               digest of what waits)
  notify list  every target, its secret never shown, and what waits for it
  notify remove NAME

The database: --data-dir DIR keeps a PostgreSQL cluster of the server's own
in DIR (made on first use; its socket in DIR and no TCP port; as root,
PostgreSQL runs as the postgres user); --database postgresql://... uses a
server of your own instead. The schema is migrated at every start.
Needs Debian's postgresql, python3-flask, python3-flask-limiter,
python3-psycopg, gunicorn, python3-jsonschema, python3-jinja2, python3-scipy,
python3-prometheus-client and gnuplot-nox.

{exit_statuses}

  tools/results_server.py serve (--data-dir DIR | --database URL) [--listen HOST:PORT]
                                [--private] [--workers N] [--threads N]
                                [--upload-rate RATE] [--metrics-series N]
                                [--smtp HOST:PORT] [--mail-from ADDRESS]
                                [--smtp-starttls] [--smtp-user USER]
                                [--smtp-password-file F]
  tools/results_server.py token (add NAME [--scope S] | list | revoke NAME)
                                (--data-dir DIR | --database URL)
  tools/results_server.py search [--series ID] (--data-dir DIR | --database URL)
  tools/results_server.py prune --older-than DURATION [--apply]
                                (--data-dir DIR | --database URL)
  tools/results_server.py notify (add NAME (--webhook URL [--secret-file F]
                                 [--format json|slack] | --email ADDRESS) [--rate N]
                                 | list | remove NAME)
                                (--data-dir DIR | --database URL)
"""

import argparse
import os
import shutil
import sys
import tempfile

from scenebench_server.tokens import SCOPES
from scenebench_tools.core.cli import (
    DEBIAN_PACKAGES, STATUS, SubcommandParser, ToolParser, count_at_least)

NAME = "scenebench-server"  # as installed, in every message
# The Python modules the server needs beyond the standard library.
MODULES = ("flask", "flask_limiter", "psycopg", "gunicorn", "jsonschema", "jinja2", "scipy",
           "prometheus_client")
PROGRAMS = {"gnuplot": "gnuplot-nox"}  # draws the pages' charts


DEFAULT_UPLOAD_RATE = "20 per second"  # the app's own default, named here for --help
UNITS = {"s": 1, "m": 60, "h": 3600, "d": 86400, "w": 7 * 86400}


def upload_rate(text):
    """A rate as flask-limiter reads one: "20 per second", "100/minute"."""
    from limits import parse
    try:
        parse(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a rate, such as \"20 per second\" "
                                         "or 600/minute")
    return text


def duration(text):
    """A duration as NUMBER and a unit (s, m, h, d, w), in seconds."""
    if len(text) < 2 or text[-1] not in UNITS or not text[:-1].isdigit() or \
            not 0 < int(text[:-1]) * UNITS[text[-1]] < 100 * 365 * 86400:
        raise argparse.ArgumentTypeError(f"{text!r} is not a duration from 1s to 100 years, "
                                         "such as 90d, 12w or 36h")
    return int(text[:-1]) * UNITS[text[-1]]


def listen_address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit() or not 0 <= int(port) < 65536:
        raise argparse.ArgumentTypeError(f"{text!r} is not HOST:PORT, such as 127.0.0.1:8470")
    return host.strip("[]"), int(port)


def parse_arguments(argv):
    parser = ToolParser(NAME, __doc__)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND",
                                     parser_class=SubcommandParser)

    def database_options(sub):
        where = sub.add_mutually_exclusive_group(required=True)
        where.add_argument("--data-dir", metavar="DIR",
                           help="a PostgreSQL cluster of the server's own, in DIR")
        where.add_argument("--database", metavar="URL", help="a PostgreSQL server's URL")

    serve = commands.add_parser("serve", help="answer uploads and reads")
    database_options(serve)
    serve.add_argument("--listen", default=("127.0.0.1", 8470), type=listen_address,
                       metavar="HOST:PORT", help="where to answer (default: 127.0.0.1:8470)")
    serve.add_argument("--private", action="store_true", help="reads need a token too")
    serve.add_argument("--workers", default=3, type=count_at_least(1, "workers"),
                       help="worker processes (default: %(default)s)")
    # More threads in a process than a few contend for Python's one
    # interpreter lock between the many short database calls of an upload
    # (docs/server.md); a connection holds none until its request's head is in.
    serve.add_argument("--threads", default=4, type=count_at_least(1, "threads"),
                       help="requests each worker answers at once (default: %(default)s)")
    serve.add_argument("--upload-rate", default=DEFAULT_UPLOAD_RATE, type=upload_rate,
                       metavar="RATE", help="uploads allowed per token and per address, in "
                       "each worker (default: %(default)s)")
    serve.add_argument("--metrics-series", default=1000, type=count_at_least(1, "series"),
                       metavar="N", help="the most series /metrics exports, the newest first "
                       "(default: %(default)s)")
    serve.add_argument("--smtp", type=listen_address, metavar="HOST:PORT",
                       help="the mail server that mail targets are sent through (default: "
                       "none, and their messages wait)")
    serve.add_argument("--mail-from", default="scenebench-server@localhost", metavar="ADDRESS",
                       help="the sender of its mail (default: %(default)s)")
    serve.add_argument("--smtp-starttls", action="store_true",
                       help="STARTTLS before anything is sent")
    serve.add_argument("--smtp-user", metavar="USER", help="log in to the mail server as USER")
    serve.add_argument("--smtp-password-file", metavar="F",
                       help="the mail server's password: the first line of F")
    notify = commands.add_parser("notify", help="add, list or remove where notifications go")
    notify_actions = notify.add_subparsers(dest="action", required=True, metavar="ACTION",
                                           parser_class=SubcommandParser)
    notify_add = notify_actions.add_parser("add", help="a new target")
    notify_add.add_argument("name")
    to = notify_add.add_mutually_exclusive_group(required=True)
    to.add_argument("--webhook", metavar="URL", help="POST each message to URL")
    to.add_argument("--email", metavar="ADDRESS", help="mail each message to ADDRESS")
    notify_add.add_argument("--secret-file", metavar="F", help="sign a webhook's messages "
                            "with F's content, without its final newline")
    notify_add.add_argument("--format", choices=("json", "slack"), default="json",
                            help="a webhook's body: the message as JSON, or Slack's {\"text\"}")
    notify_add.add_argument("--rate", default=30, type=count_at_least(1, "messages"),
                            metavar="N", help="messages it takes an hour at most, the last a "
                            "digest of what waits (default: %(default)s)")
    database_options(notify_add)
    database_options(notify_actions.add_parser("list", help="every target"))
    notify_remove = notify_actions.add_parser("remove", help="a target, and what waits for it")
    notify_remove.add_argument("name")
    database_options(notify_remove)
    token = commands.add_parser("token", help="add, list or revoke tokens")
    actions = token.add_subparsers(dest="action", required=True, metavar="ACTION",
                                   parser_class=SubcommandParser)
    add = actions.add_parser("add", help="a new token, printed once")
    add.add_argument("name")
    add.add_argument("--scope", choices=SCOPES, default="upload")
    database_options(add)
    database_options(actions.add_parser("list", help="every token"))
    revoke = actions.add_parser("revoke", help="a token no longer in use")
    revoke.add_argument("name")
    database_options(revoke)
    prune = commands.add_parser("prune", help="take back the reports uploaded before a "
                                "time, after a dry run")
    prune.add_argument("--older-than", required=True, type=duration, metavar="DURATION",
                       help="uploaded longer ago than this: a number and s, m, h, d or w")
    prune.add_argument("--apply", action="store_true",
                       help="take them back; without it, only list them")
    database_options(prune)
    search = commands.add_parser("search", help="find every series' changes again, over "
                                 "all its points")
    search.add_argument("--series", type=count_at_least(1, "series id"), metavar="ID",
                        help="this series alone")
    database_options(search)
    return parser.parse_args(argv)


def missing_packages():
    """The Debian packages of MODULES and PROGRAMS this machine lacks. A
    module is looked for, not imported: prometheus_client chooses at import
    whether its counts are shared between processes, and serve tells it so
    only later."""
    import importlib.util
    import shutil
    missing = []
    for module in MODULES:
        if importlib.util.find_spec(module) is None:
            missing.append(DEBIAN_PACKAGES[module])
    return missing + [package for program, package in PROGRAMS.items()
                      if shutil.which(program) is None]


def open_database(args, own):
    """(conninfo, the own cluster or None), the schema migrated. own: stop
    the cluster at the end even where it ran already (the server owns its
    folder); otherwise only where this process started it."""
    from scenebench_server.database import OwnCluster, migrate
    cluster = None
    if args.data_dir:
        cluster = OwnCluster(args.data_dir)
        cluster.start()
        cluster.started = cluster.started or own
        conninfo = cluster.conninfo
    else:
        conninfo = args.database
    try:
        migrate(conninfo)
    except Exception:
        if cluster:
            cluster.stop()
        raise
    return conninfo, cluster


def serve(args):
    import logging
    from scenebench_server.app import make_app
    from scenebench_server.database import serve_lock
    from scenebench_server.metrics import share_between_processes
    from scenebench_server.serving import Service, listening_socket
    logging.basicConfig(level=logging.WARNING, format=f"{NAME}: %(message)s")
    mail = mail_settings(args)
    lock = serve_lock(args.data_dir) if args.data_dir else None
    conninfo, cluster = open_database(args, own=True)
    master = os.getpid()
    # The workers' counts for /metrics, in files of their own that a scrape
    # of any worker sums; made before any worker starts, removed at the end.
    counts = tempfile.mkdtemp(prefix="scenebench-server-metrics-")
    share_between_processes(counts)
    sender = None
    try:
        app = make_app(conninfo, private=args.private, upload_rate=args.upload_rate,
                       metrics_series=args.metrics_series)
        try:
            listening = listening_socket(*args.listen)
        except OSError as error:
            raise OSError(f"{args.listen[0]}:{args.listen[1]}: cannot be listened on: "
                          f"{error.strerror}")
        sender = start_sender(conninfo, mail, listening)
        print(f"{NAME}: answering on http://{args.listen[0]}:{listening.getsockname()[1]}",
              flush=True)
        try:
            Service(app, listening, args.workers, args.threads).run()
        except SystemExit as stopped:
            if os.getpid() != master:
                # A worker's end: the master stops the database, never a worker.
                os._exit(stopped.code if isinstance(stopped.code, int) else 1)
        except BaseException:
            if os.getpid() != master:
                os._exit(1)
            raise
    finally:
        if os.getpid() == master:
            if sender:
                stop_sender(sender)
            shutil.rmtree(counts, ignore_errors=True)
            if cluster:
                cluster.stop()
            if lock:
                lock.close()
    print(f"{NAME}: stopped", flush=True)
    return STATUS["ok"]


def prune_command(args):
    """The reports uploaded longer ago than --older-than, listed; with
    --apply, each taken back as DELETE takes one, and recorded."""
    import datetime
    import psycopg
    from scenebench_server import store
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(
        seconds=args.older_than)
    conninfo, cluster = open_database(args, own=False)
    try:
        with psycopg.connect(conninfo, autocommit=True) as conn:
            found = store.older_than(conn, moment)
            verb = "taken back" if args.apply else "would be taken back (a dry run: --apply)"
            for report, sha256, kind, uploaded in found:
                if args.apply:
                    store.delete_report(conn, report, None, "prune")
                print(f"{report}\t{sha256[:12]}\t{kind}\tuploaded {uploaded:%Y-%m-%d %H:%M}")
            print(f"{NAME}: {len(found)} report(s) uploaded before {moment:%Y-%m-%d %H:%M} UTC "
                  f"{verb}", file=sys.stderr)
    finally:
        if cluster:
            cluster.stop()
    return STATUS["ok"]


def token_command(args):
    import psycopg
    from scenebench_server import tokens
    conninfo, cluster = open_database(args, own=False)
    try:
        with psycopg.connect(conninfo, autocommit=True) as conn:
            if args.action == "add":
                try:
                    print(tokens.add(conn, args.name, args.scope))
                except psycopg.errors.UniqueViolation:
                    print(f"{NAME}: a token named {args.name!r} exists already", file=sys.stderr)
                    return STATUS["usage"]
            elif args.action == "list":
                for name, scope, made, revoked in tokens.listed(conn):
                    print(f"{name}\t{scope}\tmade {made:%Y-%m-%d %H:%M}\t"
                          + (f"revoked {revoked:%Y-%m-%d %H:%M}" if revoked else "in use"))
            elif not tokens.revoke(conn, args.name):
                print(f"{NAME}: no token named {args.name!r} is in use", file=sys.stderr)
                return STATUS["usage"]
    finally:
        if cluster:
            cluster.stop()
    return STATUS["ok"]


def read_secret(path, what):
    """A file's content without its final newline; UsageError naming it."""
    from scenebench_tools.core.files import UsageError
    try:
        with open(path, "rb") as f:
            secret = f.read()
    except OSError as error:
        raise UsageError(f"{path}: cannot be read: {error.strerror}")
    secret = secret[:-1] if secret.endswith(b"\n") else secret
    if not secret:
        raise UsageError(f"{path}: holds no {what}")
    return secret


def shown_address(kind, address):
    """A target's address as listed: a webhook's scheme and host alone, since
    its path may be the secret (as chat services' are)."""
    if kind != "webhook":
        return address
    from urllib.parse import urlsplit
    parts = urlsplit(address)
    return f"{parts.scheme}://{parts.hostname}{f':{parts.port}' if parts.port else ''}/..."


def notify_command(args):
    import psycopg
    from scenebench_server import notify
    from scenebench_tools.core.files import UsageError
    from scenebench_tools.core.text import printable
    secret = None
    if args.action == "add":
        if args.secret_file and not args.webhook:
            raise UsageError("--secret-file signs a webhook's messages: give --webhook too")
        if args.secret_file:
            secret = read_secret(args.secret_file, "secret")
    conninfo, cluster = open_database(args, own=False)
    try:
        with psycopg.connect(conninfo, autocommit=True) as conn:
            if args.action == "add":
                try:
                    notify.add_target(conn, args.name, webhook=args.webhook, email=args.email,
                                      secret=secret, format=args.format, rate=args.rate)
                except notify.BadTarget as error:
                    raise UsageError(str(error))
                except psycopg.errors.UniqueViolation:
                    raise UsageError(f"a target named {args.name!r} exists already")
            elif args.action == "list":
                for name, kind, address, fmt, signed, rate, made, waiting in \
                        notify.targets(conn):
                    fields = [name, kind, shown_address(kind, address), fmt,
                              "signed" if signed else "unsigned", f"{rate} an hour",
                              f"made {made:%Y-%m-%d %H:%M}", f"{waiting} waiting"]
                    print("\t".join(printable(field) for field in fields))
            elif not notify.remove_target(conn, args.name):
                raise UsageError(f"no target named {args.name!r}")
    finally:
        if cluster:
            cluster.stop()
    return STATUS["ok"]


def mail_settings(args):
    from scenebench_server.sender import Mail
    if args.smtp is None:
        return Mail(None)
    password = None
    if args.smtp_password_file:
        password = read_secret(args.smtp_password_file, "password").decode(
            "utf-8", "replace").splitlines()[0]
    return Mail(args.smtp[0], args.smtp[1], args.mail_from, args.smtp_starttls, args.smtp_user,
                password)


def start_sender(conninfo, mail, listening):
    """The process that delivers the outbox, forked before any worker (and
    before any thread): it ends with this one, however this one ends, and
    holds none of its sockets."""
    from scenebench_server import sender
    from scenebench_server.serving import end_with_the_master
    parent = os.getpid()
    pid = os.fork()
    if pid:
        return pid
    try:
        end_with_the_master(None, None)
        listening.close()
        import signal
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C stops the server, which stops it
        signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
        sender.run(conninfo, mail, parent)
    finally:
        os._exit(0)


def stop_sender(pid):
    import signal
    try:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass  # ended already, and reaped by gunicorn's master


def search_command(args):
    """Every series' changes (or one's) found again over all its points, a
    transaction each; says how many it searched and found."""
    import psycopg
    from scenebench_server import series
    conninfo, cluster = open_database(args, own=False)
    try:
        with psycopg.connect(conninfo, autocommit=True) as conn:
            ids = [row[0] for row in conn.execute(
                "SELECT id FROM series WHERE %(one)s::bigint IS NULL OR id = %(one)s "
                "ORDER BY id", {"one": args.series}).fetchall()]
            if args.series and not ids:
                print(f"{NAME}: no series {args.series}", file=sys.stderr)
                return STATUS["usage"]
            for series_id in ids:
                with conn.transaction():
                    conn.execute("SELECT id FROM series WHERE id = %s FOR UPDATE", (series_id,))
                    series.find_changes(conn, series_id)
            found = conn.execute("SELECT count(*) FROM change_points WHERE "
                                 "series_id = ANY(%s)", (ids,)).fetchone()[0]
            print(f"{NAME}: {len(ids)} series searched over all their points: {found} change(s)")
    finally:
        if cluster:
            cluster.stop()
    return STATUS["ok"]


def main(argv=None):
    args = parse_arguments(argv)
    missing = missing_packages()
    if missing:
        print(f"{NAME}: needs {', '.join(missing)} (Debian's packages)", file=sys.stderr)
        return STATUS["failed"]
    import psycopg
    from scenebench_server.database import DatabaseError
    from scenebench_tools.core.files import UsageError
    try:
        commands = {"serve": serve, "token": token_command, "search": search_command,
                    "prune": prune_command, "notify": notify_command}
        return commands[args.command](args)
    except UsageError as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return STATUS["usage"]
    except (DatabaseError, psycopg.OperationalError, OSError) as error:
        said = str(error).strip().splitlines()
        what = "the database cannot be reached: " if isinstance(error, psycopg.Error) else ""
        print(f"{NAME}: {what}{said[0] if said else type(error).__name__}", file=sys.stderr)
        return STATUS["failed"]
