"""What the tools read: every scaling report, comparison and fleet report
given, or found in the folders given, each read and told apart by its
schema. Any file that is not one of them stops the tool, in one line that
names it."""

import hashlib
import json
import os
from typing import NamedTuple

from scenebench_tools.core.facts import schema_ids
from scenebench_tools.core.files import UsageError

# Each kind of input, by the schema file whose ids it carries.
KINDS = {"report": "scaling-report.schema.json",
         "comparison": "comparison.schema.json",
         "fleet": "fleet-report.schema.json"}


class Input(NamedTuple):
    kind: str  # a key of KINDS
    path: str
    data: dict
    digest: str  # SHA-256 of the file's bytes, in hexadecimal: what the input is


class BadInput(UsageError):
    """A file that cannot be read, or compared; one line, exit status "usage"."""


def known_schemas():
    """Each schema id this tool reads, with its kind."""
    return {schema: kind for kind, name in KINDS.items() for schema in schema_ids(name)}


def files_of(paths):
    """The files given, and the JSON files in the folders given (their
    schemas' own files left out), each once, in order."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, names in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                found += [os.path.join(root, n) for n in sorted(names)
                          if n.endswith(".json") and not n.endswith(".schema.json")]
        elif os.path.lexists(path):
            found.append(path)
        else:
            raise BadInput(f"{path}: no such file or folder")
    unique, seen = [], set()
    for path in found:
        if os.path.realpath(path) not in seen:
            seen.add(os.path.realpath(path))
            unique.append(path)
    return unique


def read_input(path, schemas):
    """The input at path, of a schema in schemas; BadInput naming the file and
    what is wrong with it otherwise."""
    try:
        with open(path, "rb") as f:
            content = f.read()
        data = json.loads(content.decode("utf-8"))
    except OSError as error:
        raise BadInput(f"{path}: cannot be read: {error.strerror}")
    except (ValueError, RecursionError):
        raise BadInput(f"{path}: not JSON (truncated, or not a report)")
    if not isinstance(data, dict) or not isinstance(data.get("schema"), str):
        raise BadInput(f"{path}: not a scenebench report: no schema named in it")
    kind = schemas.get(data["schema"])
    if kind is None:
        raise BadInput(f"{path}: schema {data['schema']!r} is not one this tool reads "
                       f"({', '.join(sorted(schemas))})")
    missing = [key for key in REQUIRED[kind] if key not in data]
    if missing:
        raise BadInput(f"{path}: a {data['schema']} without {', '.join(missing)}")
    return Input(kind, path, data, hashlib.sha256(content).hexdigest())


# What the site reads of each kind, checked before anything is written.
REQUIRED = {"report": ("context", "valid", "runs", "repeat"),
            "comparison": ("reports", "comparisons"),
            "fleet": ("ranks", "every_total_right")}


def read_inputs(paths):
    """Every input of paths, in order; at least one."""
    schemas = known_schemas()
    inputs = [read_input(path, schemas) for path in files_of(paths)]
    if not inputs:
        raise BadInput(f"no report found in {', '.join(paths)}")
    return inputs
