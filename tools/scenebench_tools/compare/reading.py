"""The scaling reports a comparison reads: each of a schema version its
schema file accepts, and checked against that schema where jsonschema is
installed."""

import hashlib
import json
import sys

from scenebench_tools.core.facts import report_schema_ids, schema_file
from scenebench_tools.core.text import printable
from scenebench_tools.inputs.read import BadInput

# The reports read: every version the schema file accepts (3 adds the OpenMP
# settings and the machine's state to 2).
REPORT_SCHEMAS = report_schema_ids()


def load_report(path, validate):
    try:
        with open(path) as f:
            report = json.load(f)
    except OSError as error:
        raise BadInput(f"{path}: cannot be read: {error.strerror}")
    except ValueError:
        raise BadInput(f"{path}: not a report: not JSON")
    if not isinstance(report, dict) or "schema" not in report:
        raise BadInput(f"{path}: not a report of the scaling report")
    if report["schema"] not in REPORT_SCHEMAS:
        raise BadInput(f"{path}: schema {report['schema']!r}, not "
                       f"{' or '.join(map(repr, REPORT_SCHEMAS))}")
    if validate:
        try:
            validate(report)
        except Exception as error:  # jsonschema's ValidationError, without importing it here
            raise BadInput(f"{path}: does not match its schema: {error.message}")
    return report


def refuse_repeats(paths):
    """Refuses (BadInput) a report given twice, by its path or its bytes: it
    would be counted twice, as two machines that agree. A file that cannot
    be read is left to load_report to name."""
    seen = {}
    for path in paths:
        try:
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            continue
        if digest in seen:
            raise BadInput(f"{printable(path)} is the same report as {printable(seen[digest])} "
                           "(the same bytes): give each report once")
        seen[digest] = path


def report_validator():
    """A function that checks a report against its schema, or None where
    jsonschema is not installed (then only its schema's name is checked)."""
    try:
        import jsonschema
    except ImportError:
        print("scenebench-compare: jsonschema not installed (Debian: python3-jsonschema): "
              "reports are not checked against their schema", file=sys.stderr)
        return None
    path = schema_file("scaling-report.schema.json")
    if path is None:
        return None
    with open(path) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    return validator.validate
