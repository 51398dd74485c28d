"""Files and folders of the tools' reports, their errors and interrupts, and
their --help: shared by the scaling report, the comparison and the build
matrix.

A report is written all or nothing: its files under temporary names first,
then renamed into place; the folders it made are removed again when it fails.
Ctrl-C and SIGTERM unwind like errors (Interrupted), so that this happens
then too.
"""

import argparse
import json
import os
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
# The benchmark's facts: in the source tree beside the harness, and once
# installed in share/scenebench, above this file's folder. The schemas: in the
# source tree's docs/, and once installed in share/scenebench too.
FACTS_FILES = [os.path.join(HERE, "..", "src", "harness", "facts.json"),
               os.path.join(HERE, "..", "facts.json")]
SCHEMA_FOLDERS = [os.path.join(HERE, "..", "docs"), os.path.join(HERE, "..")]


class ReportError(Exception):
    """A problem the user can fix; printed as one line, exit status 1."""


class Interrupted(BaseException):
    """A signal that ends the report; the exit status is 128 + its number."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """The tools' --help: the description as written, and "Usage:" and
    capitalised headings, as GNU programs write them and help2man reads them
    for the man pages."""

    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "Usage: " if prefix is None else prefix)

    def start_section(self, heading):
        super().start_section(heading[:1].upper() + heading[1:])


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


def schema_file(name):
    """The path of one of the schemas, or None where it is in neither place."""
    for folder in SCHEMA_FOLDERS:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return os.path.normpath(path)
    return None


def report_schema_ids():
    """The ids of the scaling report's schema versions that its schema file
    accepts, the oldest first: the last is the one reports are written in."""
    path = schema_file("scaling-report.schema.json")
    if path is None:
        raise ReportError("the scaling report's schema (scaling-report.schema.json) is in none "
                          "of " + ", ".join(os.path.normpath(f) for f in SCHEMA_FOLDERS))
    with open(path, encoding="utf-8") as file:
        return list(json.load(file)["properties"]["schema"]["enum"])


def context_text(value):
    """A context value as the companion's text writes it: a list's items
    separated by ", ", settings as NAME=VALUE separated by blanks, truths as
    true and false."""
    if isinstance(value, list):
        return ", ".join(value)
    if isinstance(value, dict):
        return " ".join(f"{name}={setting}" for name, setting in value.items())
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def raise_interrupted(signum, _frame):
    raise Interrupted(signum)


def interrupted_status(tool, interrupt, what):
    """Says in one line that tool was interrupted (by Ctrl-C or a signal) and
    what that left, and returns the conventional exit status, 128 + signal."""
    keyboard = isinstance(interrupt, KeyboardInterrupt)
    signum = signal.SIGINT if keyboard else interrupt.signum
    print(f"{tool}: interrupted ({signal.Signals(signum).name}); {what}", file=sys.stderr)
    return 128 + signum


def refuse_earlier_output(folder, names, what, force):
    """Refuses a folder that holds files of an earlier output, unless force."""
    existing = [name for name in names if os.path.lexists(os.path.join(folder, name))]
    if existing and not force:
        raise ReportError(f"{folder} already holds a {what} ({', '.join(existing)}); "
                          f"pass --force to replace it")


def make_folders(path, created):
    """Creates path and any missing parents, adding each to created, deepest last."""
    missing = []
    while not os.path.isdir(path):
        if os.path.lexists(path):
            raise ReportError(f"{path} is a file, not a folder")
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    for folder in reversed(missing):
        os.mkdir(folder)
        created.append(folder)


def remove_folders(created):
    """Removes the folders make_folders created, if nothing else was put in them."""
    for folder in reversed(created):
        try:
            os.rmdir(folder)
        except OSError:
            break


def gnuplot_string(text):
    """text as a double-quoted gnuplot string, its lines kept."""
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return f'"{escaped}"'


def new_file_mode():
    """The permissions the user's umask gives a new file (mkstemp's are 0600)."""
    umask = os.umask(0o022)
    os.umask(umask)
    return 0o666 & ~umask


def stage_file(folder, name, data):
    """Writes data under a temporary name in folder; returns that name."""
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=f".{name}.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            os.fchmod(f.fileno(), new_file_mode())
    except BaseException:
        os.unlink(tmp)
        raise
    return tmp


def write_all_or_none(folder, files):
    """Writes every (name, data) of files into folder, or none of them: all are
    written under temporary names first, then renamed into place."""
    staged = []
    try:
        for name, data in files:
            staged.append((stage_file(folder, name, data), os.path.join(folder, name)))
    except BaseException:
        for tmp, _ in staged:
            os.unlink(tmp)
        raise
    # Renames within one folder do not fail for want of space; interrupts wait.
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        for tmp, path in staged:
            os.replace(tmp, path)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
