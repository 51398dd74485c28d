"""Tokens: made at random, shown once, kept as their SHA-256 only, looked up
by it and compared in constant time; never logged. Each has a scope: read
(the API and the pages of a --private server), upload (that, and uploads)
or admin (everything: marks, deletions)."""

import hashlib
import hmac
import secrets

SCOPES = ("read", "upload", "admin")
# What each scope allows beside itself.
GRANTS = {"read": {"read"}, "upload": {"read", "upload"}, "admin": set(SCOPES)}


def digest(token):
    return hashlib.sha256(token.encode("utf-8", "surrogateescape")).digest()


def add(conn, name, scope):
    """A new token named name; it is shown to its maker once and kept by no one else."""
    token = secrets.token_urlsafe(32)
    with conn.transaction():
        conn.execute("INSERT INTO tokens (name, sha256, scope) VALUES (%s, %s, %s)",
                     (name, digest(token), scope))
    return token


def listed(conn):
    """(name, scope, created, revoked) of every token, by name."""
    return conn.execute("SELECT name, scope, created_at, revoked_at FROM tokens "
                        "ORDER BY name").fetchall()


def revoke(conn, name):
    """True where a token of that name was in use and is revoked now."""
    with conn.transaction():
        row = conn.execute("UPDATE tokens SET revoked_at = now() WHERE name = %s "
                           "AND revoked_at IS NULL RETURNING id", (name,)).fetchone()
    return row is not None


def holder(conn, token):
    """(id, scope, name) of the live token, or None."""
    if not token:
        return None
    wanted = digest(token)
    row = conn.execute("SELECT id, scope, sha256, name FROM tokens WHERE sha256 = %s "
                       "AND revoked_at IS NULL", (wanted,)).fetchone()
    if row is None or not hmac.compare_digest(bytes(row[2]), wanted):
        return None
    return row[0], row[1], row[3]


def grants(scope, wanted):
    """Whether a token of scope may do what wanted (a scope) allows."""
    return wanted in GRANTS.get(scope, set())
