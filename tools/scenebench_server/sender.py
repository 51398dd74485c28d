"""Delivery of the outbox, in a process of its own beside the workers: each
message sent to its target, and marked delivered only once the target took
it (a 2xx answer, or the mail server's), so that every message arrives at
least once, a server killed before it sent included; each carries its
idempotency key, for the receiver to take it once. A failure is tried
again after a pause that doubles from FIRST_PAUSE up to LONGEST_PAUSE,
until HORIZON after the message was made. A target takes at most its rate
of messages an hour: the last of them is a digest of all that waits. The log
names a target and a message, never a secret or a webhook's URL."""

import hashlib
import hmac
import json
import logging
import os
import smtplib
import time
import urllib.error
import urllib.request
from email.message import EmailMessage
from typing import NamedTuple, Optional

import psycopg
from psycopg.types.json import Jsonb

from scenebench_tools.core.text import printable

LOG = logging.getLogger("scenebench-server")
FIRST_PAUSE, LONGEST_PAUSE = 2.0, 3600.0
HORIZON_SECONDS = 24 * 3600
TIMEOUT_SECONDS = 10
POLL_SECONDS = 0.5
# A message not yet delivered, given up or held in a digest (of outbox o).
PENDING = "o.delivered_at IS NULL AND o.given_up_at IS NULL AND o.digest_id IS NULL"


class Mail(NamedTuple):
    host: Optional[str]       # None: no mail is sent, and a mail target's messages wait
    port: int = 25
    sender: str = "scenebench-server@localhost"
    starttls: bool = False
    user: Optional[str] = None
    password: Optional[str] = None


class Failure(Exception):
    """A delivery that did not happen, said in one line."""


class NoRedirect(urllib.request.HTTPRedirectHandler):
    """A webhook answers where it is: a redirect is a failure, never followed."""

    def redirect_request(self, *_):
        return None


OPENER = urllib.request.build_opener(NoRedirect)


def signature(secret, timestamp, body):
    """X-Scenebench-Signature: t=UNIX,v1=HEX, HEX the HMAC-SHA256 of
    "UNIX.BODY" keyed by the secret."""
    mac = hmac.new(secret, f"{timestamp}.".encode() + body, hashlib.sha256).hexdigest()
    return f"t={timestamp},v1={mac}"


def slack_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def message_of(row):
    """The message as sent: its body with its key."""
    return {**row["body"], "key": str(row["key"])}


def webhook_body(row):
    message = message_of(row)
    if row["format"] == "slack":
        lines = [message["summary"]] + [m["summary"] for m in message.get("messages", [])]
        return json.dumps({"text": "\n".join(slack_text(line) for line in lines)}).encode()
    return json.dumps(message, ensure_ascii=False).encode()


def post(row, clock=time.time):
    body = webhook_body(row)
    headers = {"Content-Type": "application/json", "Idempotency-Key": str(row["key"]),
               "X-Scenebench-Event": row["event"], "User-Agent": "scenebench-server"}
    if row["secret"] is not None:
        headers["X-Scenebench-Signature"] = signature(bytes(row["secret"]), int(clock()), body)
    request = urllib.request.Request(row["address"], data=body, method="POST", headers=headers)
    try:
        with OPENER.open(request, timeout=TIMEOUT_SECONDS) as answer:
            answer.read(65536)
    except urllib.error.HTTPError as error:
        raise Failure(f"answered {error.code}")
    except (urllib.error.URLError, OSError) as error:
        raise Failure(f"not reached: {getattr(error, 'reason', error)}")


def mail_text(message):
    lines = [message["summary"], ""]
    lines += [f"{key}: {value}" for key, value in message.get("details", {}).items()]
    for held in message.get("messages", []):
        lines.append(f"- {held['summary']}")
    lines += ["", f"key: {message['key']}"]
    return "\n".join(printable(line) if i == 0 else line for i, line in enumerate(lines)) + "\n"


def send_mail(row, settings):
    if settings.host is None:
        raise Failure("the server was started without --smtp: no mail is sent")
    message = message_of(row)
    mail = EmailMessage()
    mail["From"] = settings.sender
    mail["To"] = row["address"]
    # A header holds one line: the summary's control characters escaped.
    mail["Subject"] = "scenebench: " + printable(message["summary"])[:200]
    mail["Message-ID"] = f"<{message['key']}@scenebench>"
    mail["X-Scenebench-Key"] = message["key"]
    mail.set_content(mail_text(message))
    try:
        with smtplib.SMTP(settings.host, settings.port, timeout=TIMEOUT_SECONDS) as smtp:
            if settings.starttls:
                smtp.starttls()
            if settings.user:
                smtp.login(settings.user, settings.password or "")
            smtp.send_message(mail)
    except (smtplib.SMTPException, OSError) as error:
        raise Failure(f"the mail server {settings.host}:{settings.port} refused or was not "
                      f"reached: {type(error).__name__}")


COLUMNS = ("id", "key", "event", "body", "attempts", "created_at", "target_id", "target", "kind",
           "address", "format", "secret", "rate")
SELECT = ("SELECT o.id, o.key, o.event, o.body, o.attempts, o.created_at, t.id, t.name, t.kind, "
          "t.address, t.format, t.secret, t.rate FROM outbox o JOIN notify_targets t "
          "ON t.id = o.target_id ")


def digest_of(conn, row):
    """Every message waiting for row's target, row's among them, as one
    digest, which takes their place; the digest's row."""
    waiting = [dict(zip(COLUMNS, r)) for r in conn.execute(
        SELECT + f"WHERE o.target_id = %s AND {PENDING} "
        "ORDER BY o.id FOR UPDATE OF o SKIP LOCKED", (row["target_id"],)).fetchall()]
    if len(waiting) < 2:
        return row
    body = {"schema": row["body"]["schema"], "event": "digest",
            "created_at": waiting[-1]["body"]["created_at"],
            "summary": f"{len(waiting)} messages held back by the target's rate, in one",
            "details": {"count": len(waiting)},
            "messages": [message_of(w) for w in waiting]}
    digest_id = conn.execute(
        "INSERT INTO outbox (target_id, event, event_key, body) VALUES (%s, 'digest', %s, %s) "
        "RETURNING id", (row["target_id"], f"digest:{waiting[0]['id']}-{waiting[-1]['id']}",
                         Jsonb(body))).fetchone()[0]
    conn.execute("UPDATE outbox SET digest_id = %s WHERE id = ANY(%s)",
                 (digest_id, [w["id"] for w in waiting]))
    return dict(zip(COLUMNS, conn.execute(SELECT + "WHERE o.id = %s",
                                          (digest_id,)).fetchone()))


def deliver_one(conn, mail):
    """Delivers, or tries, the message due first; False where none is due."""
    with conn.transaction():
        found = conn.execute(
            SELECT + f"WHERE {PENDING} "
            "AND o.next_attempt_at <= now() ORDER BY o.next_attempt_at, o.id LIMIT 1 "
            "FOR UPDATE OF o SKIP LOCKED").fetchone()
        if found is None:
            return False
        row = dict(zip(COLUMNS, found))
        sent, oldest = conn.execute(
            "SELECT count(*), min(delivered_at) FROM outbox WHERE target_id = %s AND "
            "delivered_at > now() - interval '1 hour' AND digest_id IS NULL",
            (row["target_id"],)).fetchone()
        if sent >= row["rate"]:
            # The target's hour is full: everything of it waits until it frees.
            conn.execute(f"UPDATE outbox o SET next_attempt_at = %s + interval '1 hour' "
                         f"WHERE o.target_id = %s AND {PENDING}", (oldest, row["target_id"]))
            return True
        if sent == row["rate"] - 1:
            row = digest_of(conn, row)
        try:
            if row["kind"] == "webhook":
                post(row)
            else:
                send_mail(row, mail)
        except Failure as failure:
            pause = min(FIRST_PAUSE * 2 ** row["attempts"], LONGEST_PAUSE)
            age = time.time() - row["created_at"].timestamp()
            give_up = age + pause > HORIZON_SECONDS
            conn.execute("UPDATE outbox SET attempts = attempts + 1, last_error = %s, "
                         "next_attempt_at = now() + %s * interval '1 second', "
                         "given_up_at = CASE WHEN %s THEN now() END WHERE id = %s",
                         (str(failure), pause, give_up, row["id"]))
            LOG.warning("notification %s to %s: %s; %s", row["key"], printable(row["target"]),
                        failure, "given up" if give_up else f"tried again in {pause:g} s")
            return True
        conn.execute("UPDATE outbox SET attempts = attempts + 1, delivered_at = now(), "
                     "last_error = NULL WHERE id = %s", (row["id"],))
    return True


def run(conninfo, mail, parent):
    """Delivers until the process parent has ended; the database away is
    waited for, never an end."""
    conn = None
    while os.getppid() == parent:
        try:
            if conn is None or conn.closed:
                conn = psycopg.connect(conninfo, autocommit=True, connect_timeout=5)
            while deliver_one(conn, mail):
                pass
        except psycopg.Error as error:
            LOG.warning("notifications wait for the database: %s",
                        str(error).strip().splitlines()[0] if str(error).strip() else error)
            conn = None
            time.sleep(2)
        except Exception as error:  # never ends the sender: the next message may go
            LOG.warning("notifications: %s: %s", type(error).__name__, error)
        time.sleep(POLL_SECONDS)
