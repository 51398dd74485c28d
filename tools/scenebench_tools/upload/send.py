"""The uploader's side: each file sent once, its answer told in one line, and
what may pass later (the server not up yet, restarting, its database away,
or too many uploads at once) sent again with a growing pause, or after the
Retry-After the server asks for, for a bounded time."""

import http.client
import json
import random
import time
import urllib.error
import urllib.request
from typing import NamedTuple

# Answers worth another try: too many uploads for now (429), or the server
# or its database away for now.
RETRIED_STATUSES = (429, 502, 503, 504)
FIRST_PAUSE, LONGEST_PAUSE = 0.2, 5.0


class Outcome(NamedTuple):
    line: str     # for people
    result: str   # "stored", "already", "invalid", "refused" or "unreachable"


def send(url, token, body, timeout):
    """(status, answer, Retry-After or None) of one POST; an OSError where the
    server is not reached."""
    request = urllib.request.Request(
        url, data=body, method="POST",
        headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, response.read(), None
    except urllib.error.HTTPError as error:
        return error.code, error.read(), error.headers.get("Retry-After")


def upload(server, token, path, body, retry_for, clock=time.monotonic, sleep=time.sleep):
    """The outcome of uploading body (path's bytes), with retries for up to
    retry_for seconds."""
    url = server.rstrip("/") + "/api/v1/reports"
    deadline = clock() + retry_for
    pause = FIRST_PAUSE
    while True:
        try:
            status, answer, retry_after = send(url, token, body, timeout=60)
            why = None
        except (OSError, http.client.HTTPException) as error:
            # Refused, reset, or cut off in mid-answer (a server killed or
            # restarting): whether it was stored is told by the next try.
            status, answer, retry_after = None, b"", None
            why = getattr(error, "reason", error)
        if status is not None and status not in RETRIED_STATUSES:
            return told(path, status, answer)
        if clock() >= deadline:
            said = f"status {status}" if status else f"not reached ({why})"
            return Outcome(f"{path}: not sent: the server, {said}, for {retry_for:g} s",
                           "unreachable")
        wait = pause * (0.5 + random.random())
        if retry_after and retry_after.isdigit():
            wait = max(wait, min(float(retry_after), LONGEST_PAUSE))
        sleep(min(wait, max(0.0, deadline - clock())))
        pause = min(pause * 2, LONGEST_PAUSE)


def told(path, status, answer):
    try:
        said = json.loads(answer)
    except ValueError:
        said = {}
    if not isinstance(said, dict):
        said = {}
    if status in (200, 201) and "id" in said:
        stored = f"{'already stored' if status == 200 else 'stored'} as report {said['id']}"
        if not said.get("valid"):
            return Outcome(f"{path}: {stored}, INVALID: {said.get('invalid_because')}", "invalid")
        return Outcome(f"{path}: {stored}", "already" if status == 200 else "stored")
    reasons = said.get("reasons") or [said.get("error") or "no reason given"]
    return Outcome(f"{path}: refused ({status}): " + "; ".join(str(r) for r in reasons),
                   "refused")
