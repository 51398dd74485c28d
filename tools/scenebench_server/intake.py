"""An upload, checked before anything is stored: JSON, a report of a schema
the tools read and valid against it, and every total checked against the
benchmark's known total whatever the report says of itself. Nothing here
touches the database."""

import datetime
import hashlib
import json
import math
from typing import NamedTuple

from scenebench_tools.core.facts import schema_file
from scenebench_tools.inputs.read import KINDS, Input, known_schemas
from scenebench_tools.inputs.validity import invalid_reason
from scenebench_tools.site.model import fleet as fleet_row

MAX_BYTES = 5 * 1024 * 1024
MAX_REASONS = 5
# No host's name is longer (Linux keeps 64 bytes); a longer one is no host's.
MOST_HOST_NAME = 255


class Refused(Exception):
    """An upload that is not stored: its HTTP status and the reasons, for the
    uploader."""

    def __init__(self, status, reasons):
        super().__init__("; ".join(reasons))
        self.status, self.reasons = status, reasons


class Checked(NamedTuple):
    kind: str  # a key of KINDS
    schema: str
    data: dict
    sha256: str  # of the canonical JSON
    valid: bool
    invalid_because: str  # None where valid
    host: str  # the machine it was measured on; None for a fleet or a comparison
    date_utc: str  # as it says, or None
    ranks: list  # a fleet's ranks as the results site reads them; [] for the others
    kinds: list  # and its kinds of node


def not_json(_constant):
    raise ValueError("NaN and Infinity are not JSON")


def finite(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"the number {text[:40]} is beyond a double")
    return value


def parse(body):
    """The body's JSON value; Refused (400) where it is not JSON: truncated,
    nested too deep, a number too long, NaN, or not UTF-8."""
    try:
        # A byte-order mark before the JSON, as some editors write one, is no part of it.
        return json.loads(body.decode("utf-8-sig"), parse_constant=not_json, parse_float=finite)
    except (UnicodeDecodeError, ValueError, RecursionError) as error:
        why = ("nested too deeply" if isinstance(error, RecursionError)
               else "not UTF-8" if isinstance(error, UnicodeDecodeError) else str(error))
        raise Refused(400, [f"not JSON: {why}"])


def strings(value):
    """Every string in a JSON value, keys too."""
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            yield item
        elif isinstance(item, dict):
            stack += list(item.keys()) + list(item.values())
        elif isinstance(item, list):
            stack += item


def whole_numbers(value):
    """value with each number that is whole written as an integer: 3.0 and 3
    are one number, as JSON's readers take them."""
    if isinstance(value, float) and value.is_integer() and abs(value) < 2**63:
        return int(value)
    if isinstance(value, list):
        return [whole_numbers(item) for item in value]
    if isinstance(value, dict):
        return {key: whole_numbers(item) for key, item in value.items()}
    return value


def canonical(data):
    """The JSON's canonical bytes: keys sorted, no blanks, UTF-8, whole
    numbers as integers. Two uploads of one report however formatted
    (3.0 for 3 too) have one canonical form, and one hash. Refused where a
    string cannot be kept: PostgreSQL keeps no U+0000 in its JSON, and a
    lone surrogate is no Unicode text."""
    if any("\0" in text for text in strings(data)):
        raise Refused(422, ["a string holds U+0000 (NUL), which the database cannot keep"])
    text = json.dumps(whole_numbers(data), sort_keys=True, separators=(",", ":"),
                      ensure_ascii=False)
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:
        raise Refused(422, ["a string holds a lone surrogate, which is no Unicode text"])


def timestamp(value):
    """An ISO 8601 date and time as PostgreSQL reads it, or None."""
    if not isinstance(value, str) or len(value) > 40:
        return None
    try:
        return datetime.datetime.fromisoformat(value).isoformat()
    except ValueError:
        return None


_validators = {}


def validator(kind):
    import jsonschema
    if kind not in _validators:
        with open(schema_file(KINDS[kind]), encoding="utf-8") as f:
            _validators[kind] = jsonschema.Draft202012Validator(json.load(f))
    return _validators[kind]


def schema_errors(kind, data):
    """The first few ways the data breaks its kind's schema, each with where."""
    errors = sorted(validator(kind).iter_errors(data), key=lambda e: list(e.absolute_path))
    return [f"{'/'.join(str(p) for p in e.absolute_path) or '(top)'}: {e.message[:300]}"
            for e in errors[:MAX_REASONS]]


def long_host_names(kind, data):
    """Where a host's name is longer than MOST_HOST_NAME characters."""
    names = []
    if kind == "report":
        names = [("context/host_name", data["context"].get("host_name"))]
    elif kind == "fleet":
        names = [(f"ranks/{i}/{key}", r.get(key)) for i, r in enumerate(data.get("ranks") or [])
                 for key in ("host", "node")]
        names += [("nodes", key) for key in data.get("nodes") or {}]
    return [f"{where}: a host name of {len(name)} characters, more than {MOST_HOST_NAME}"
            for where, name in names if isinstance(name, str) and len(name) > MOST_HOST_NAME][:1]


def validity(kind, data, digest):
    """(why not valid or None, the date it was measured or None, a fleet's
    ranks and kinds as the site reads them): checked as the results site
    checks it, a time that cannot be a time naming its run."""
    if kind == "report":
        context = data.get("context") if isinstance(data.get("context"), dict) else {}
        return invalid_reason(data), context.get("date_utc"), [], []
    if kind == "fleet":
        row = fleet_row(Input(kind, "upload", data, digest), "upload")
        return row["invalid"], row["date"] or None, row["ranks"], row["kinds"]
    why = "; ".join(f"{i.get('report')}: {i.get('because')}"
                    for i in data.get("invalid") or [] if isinstance(i, dict))
    return why or None, None, [], []


def check(body):
    """The upload checked; Refused where it cannot be stored."""
    data = parse(body)
    if not isinstance(data, dict) or not isinstance(data.get("schema"), str):
        raise Refused(422, ["not a scenebench report: no schema named in it"])
    kind = known_schemas().get(data["schema"])
    if kind is None:
        raise Refused(422, [f"unknown schema {data['schema'][:100]!r}; this server keeps "
                            + ", ".join(sorted(known_schemas()))])
    errors = schema_errors(kind, data) or long_host_names(kind, data)
    if errors:
        raise Refused(422, errors)
    digest = hashlib.sha256(canonical(data)).hexdigest()
    why, date, ranks, kinds = validity(kind, data, digest)
    context = data.get("context") if kind == "report" else None
    host = context.get("host_name") if isinstance(context, dict) else None
    return Checked(kind, data["schema"], data, digest, why is None, why,
                   host if isinstance(host, str) else None, timestamp(date), ranks, kinds)
