"""What the tools' command lines share: their --help, one name in every
message, bad arguments in one line, and the statuses of their ends."""

import argparse
import math
import os
import re
import signal
import sys
import textwrap

from scenebench_tools.core.facts import load_facts
from scenebench_tools.core.files import ReportError, UsageError
from scenebench_tools.core.signals import Interrupted, interrupted_status, raise_interrupted
from scenebench_tools.core.text import printable

STATUS = load_facts()["exit_statuses"]
# Where a results server answers unless told otherwise: scenebench-server's own default.
DEFAULT_SERVER = "http://127.0.0.1:8470"
# The Debian package of each Python module a tool may need beyond the
# standard library, for the one line that says which is missing.
DEBIAN_PACKAGES = {"numpy": "python3-numpy", "scipy": "python3-scipy", "jinja2": "python3-jinja2",
                   "jsonschema": "python3-jsonschema", "flask": "python3-flask",
                   "flask_limiter": "python3-flask-limiter", "psycopg": "python3-psycopg",
                   "gunicorn": "python3-gunicorn", "prometheus_client": "python3-prometheus-client"}


def missing_module(error):
    """The line that says which module a tool lacks (a ModuleNotFoundError),
    in which Python, and where to get it."""
    package = DEBIAN_PACKAGES.get((error.name or "").split(".")[0])
    where = f" (Debian: {package})" if package else ""
    return (f"needs the Python module {error.name}{where}, which {sys.executable} cannot "
            f"import; the tools run with Debian's /usr/bin/python3")


def exit_status_help(program):
    """The program's exit statuses and what each means for it, one a line, as
    the facts say them: the text its --help ends with."""
    meanings = load_facts()["exit_status_meanings"][program]
    lines = ["Exit status:"]
    for name, status in STATUS.items():
        if name in meanings:
            lines += textwrap.wrap(meanings[name], width=79, initial_indent=f"  {status:<5}",
                                   subsequent_indent=" " * 7, break_on_hyphens=False)
    return "\n".join(lines)


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """The tools' --help: the description as written, and "Usage:" and
    capitalised headings, as GNU programs write them and help2man reads them
    for the man pages."""

    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "Usage: " if prefix is None else prefix)

    def start_section(self, heading):
        super().start_section(heading[:1].upper() + heading[1:])


class VersionAction(argparse.Action):
    """--version: "NAME VERSION (build ID)" as the build's scenebench-info
    gives them, status "ok"; where none is found, one line, "failed"."""

    def __init__(self, option_strings, dest, **options):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **options)

    def __call__(self, parser, namespace, values, option_string=None):
        from scenebench_tools.core.version import version_line
        try:
            line = version_line(parser.prog)
        except ReportError as error:
            parser.exit(STATUS["failed"], f"{parser.prog}: {error}\n")
        sys.stdout.write(line + "\n")
        parser.exit(STATUS["ok"])


class ToolParser(argparse.ArgumentParser):
    """A tool's options, under the tool's own name: its docstring but the
    closing usage lines (which argparse makes) as the description, and a bad
    argument said in one line and a pointer to --help, as the C++ programs
    say it, with the status "usage"."""

    def __init__(self, name, docstring):
        description = docstring.rsplit("\n\n", 1)[0].replace("{exit_statuses}",
                                                             exit_status_help(name))
        super().__init__(prog=name, description=description, formatter_class=HelpFormatter)
        self.add_argument("--version", action=VersionAction,
                          help="the version and build id, and exit")

    def error(self, message):
        self.exit(STATUS["usage"], f"{self.prog}: {message}\n"
                                   f"Try '{self.prog} --help' for more information.\n")


class SubcommandParser(argparse.ArgumentParser):
    """A subcommand's options (argparse makes its parser): a bad argument said
    as ToolParser says it, naming the subcommand."""

    def __init__(self, **options):
        super().__init__(formatter_class=HelpFormatter, **options)

    def error(self, message):
        self.exit(STATUS["usage"], f"{self.prog}: {message}\n"
                                   f"Try '{self.prog} --help' for more information.\n")


def parse_count(text, least, what):
    """text as a count in decimal digits, at least `least` (1 for runs, rounds
    and threads, 0 for warm-up runs), the same check in every tool; a
    UsageError naming what it counts otherwise."""
    if not re.fullmatch(r"[0-9]+", text) or int(text) < least:
        kind = "a positive integer" if least == 1 else "a whole number"
        raise UsageError(f"{what} {text!r} is not {kind}")
    return int(text)


def count_at_least(least, what):
    """parse_count as an option's type."""
    def count(text):
        try:
            return parse_count(text, least, what)
        except UsageError as error:
            raise argparse.ArgumentTypeError(str(error))
    return count


def percentage(text):
    """An option's percentage, from 0 to below 100, the same check in every
    tool that takes the floor of no practical difference."""
    try:
        percent = float(text)
    except ValueError:
        percent = -1.0
    if not (0 <= percent < 100) or not math.isfinite(percent):
        raise argparse.ArgumentTypeError(f"{text!r} is not a percentage from 0 to below 100")
    return percent


def server_url(text):
    """--server's value: an http or https URL with a host."""
    from urllib.parse import urlsplit
    try:
        parts = urlsplit(text)
        parts.port  # a port that is not a number raises here
    except ValueError:
        parts = None
    if parts is None or parts.scheme not in ("http", "https") or not parts.hostname:
        raise argparse.ArgumentTypeError(f"{text!r} is not an http or https URL, such as "
                                         f"{DEFAULT_SERVER}")
    return text.rstrip("/")


class StandardOutputLost(ReportError):
    """Standard output failed (a full disk, a pipe whose reader has gone):
    what was written elsewhere stays written."""


class GuardedOutput:
    """Standard output whose failed write raises StandardOutputLost, told
    apart from a tool's other OSErrors."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        try:
            return self.stream.write(text)
        except OSError as error:
            raise StandardOutputLost(error.strerror or str(error)) from error

    def flush(self):
        try:
            self.stream.flush()
        except OSError as error:
            raise StandardOutputLost(error.strerror or str(error)) from error

    def __getattr__(self, name):
        return getattr(self.stream, name)


def say(name, message):
    """message as the tool's one line on standard error."""
    print(f"{name}: {printable(message)}", file=sys.stderr)


def run_tool(name, main, interrupted_leaves):
    """Runs main() as the tool name and returns its exit status. Ctrl-C and
    SIGTERM unwind like errors, so that runs in flight are killed and nothing
    half-made is left; a ReportError, an OSError, a failed standard output
    or a Python module missing ends the tool in one line, never a traceback,
    each name in it escaped (printable). Where interrupted, it says what that
    leaves (interrupted_leaves)."""
    signal.signal(signal.SIGTERM, raise_interrupted)
    if hasattr(sys.stdout, "reconfigure"):
        # A path that is not UTF-8 is printed escaped, never an encoding error.
        sys.stdout.reconfigure(errors="backslashreplace")
    real_stdout = sys.stdout  # None where the descriptor was closed: print writes nothing
    if real_stdout is not None:
        sys.stdout = GuardedOutput(real_stdout)
    try:
        status = main()
        sys.stdout.flush()
        return status
    except StandardOutputLost as error:
        say(name, f"standard output cannot be written: {error}; what was written to files "
                  "stays written")
        # What is left in its buffer goes nowhere, so that the interpreter's
        # own flush at exit fails no more.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), real_stdout.fileno())
        except (OSError, ValueError):
            pass
        return STATUS["failed"]
    except UsageError as error:
        say(name, error)
        return STATUS["usage"]
    except ReportError as error:
        say(name, error)
        return STATUS["failed"]
    except ModuleNotFoundError as error:
        say(name, missing_module(error))
        return STATUS["failed"]
    except OSError as error:
        say(name, f"{error.filename}: {error.strerror}" if error.filename else str(error))
        return STATUS["failed"]
    except (KeyboardInterrupt, Interrupted) as interrupt:
        return interrupted_status(name, interrupt, interrupted_leaves)
    finally:
        sys.stdout = real_stdout
