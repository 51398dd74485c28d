"""The benchmark's facts (the pass count, the known total, the report's
pattern, the exit statuses) and the schemas of the reports, from where they
are defined: in the source tree, src/base/facts.json and docs/; once
installed, share/scenebench, two folders above this package."""

import functools
import json
import os

from scenebench_tools.core.files import ReportError

# The folder two above the package: the source tree, or share/scenebench.
ABOVE = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..")
FACTS_FILES = [os.path.join(ABOVE, "src", "base", "facts.json"), os.path.join(ABOVE, "facts.json")]
SCHEMA_FOLDERS = [os.path.join(ABOVE, "docs"), ABOVE]


@functools.lru_cache(maxsize=None)
def load_facts():
    """The benchmark's facts: pass_count, known_total and report_pattern (a
    regular expression that a whole report matches, with the seconds and the
    total as its groups)."""
    for path in FACTS_FILES:
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as file:
                return json.load(file)
    raise ReportError("the benchmark's facts (facts.json) are in none of "
                      + ", ".join(os.path.normpath(p) for p in FACTS_FILES))


def known_total():
    """The total of every good run, from the benchmark's own facts: what each
    input's totals are checked against, whatever the input claims."""
    return load_facts()["known_total"]


def schema_file(name):
    """The path of one of the schemas, or None where it is in neither place."""
    for folder in SCHEMA_FOLDERS:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return os.path.normpath(path)
    return None


def schema_ids(name):
    """The ids (the "schema" member's values) that the schema file name
    accepts, the oldest first, or [] where the file is in neither place."""
    path = schema_file(name)
    if path is None:
        return []
    with open(path, encoding="utf-8") as file:
        accepted = json.load(file)["properties"]["schema"]
    return list(accepted["enum"]) if "enum" in accepted else [accepted["const"]]


def report_schema_ids():
    """The ids of the scaling report's schema versions that its schema file
    accepts, the oldest first: the last is the one reports are written in."""
    path = schema_file("scaling-report.schema.json")
    if path is None:
        raise ReportError("the scaling report's schema (scaling-report.schema.json) is in none "
                          "of " + ", ".join(os.path.normpath(f) for f in SCHEMA_FOLDERS))
    with open(path, encoding="utf-8") as file:
        return list(json.load(file)["properties"]["schema"]["enum"])
