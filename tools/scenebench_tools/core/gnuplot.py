"""gnuplot, for every tool that draws. Text from outside (host names, folder
names, titles, paths) reaches gnuplot's script only through text(), which
gnuplot never evaluates; numbers only through number()."""

import math
import re
import subprocess

from scenebench_tools.core.files import ReportError

# What neither a gnuplot script nor the SVG it writes can hold.
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
# A label longer than this is cut in a chart (the page has it whole).
LONGEST_LABEL = 80


def text(value):
    """value as a gnuplot string expression that is never evaluated: its
    pieces between single quotes each single-quoted, where gnuplot
    substitutes no backquoted command and no macro and reads no backslash,
    joined by a single quote of our own ("'", which holds nothing to
    substitute either), and its lines by a newline of our own. A quote is
    never written twice: gnuplot reads a string that starts with '' as an
    empty string and what follows as code of its own. A control character
    becomes U+FFFD."""
    lines = CONTROL.sub("\ufffd", str(value)).split("\n")
    return '."\\n".'.join('."\'".'.join("'" + piece + "'" for piece in line.split("'"))
                          for line in lines)


def label(value):
    """A chart's label: text() of value, cut to LONGEST_LABEL characters."""
    value = str(value)
    if len(value) > LONGEST_LABEL:
        value = value[:LONGEST_LABEL - 1] + "\u2026"
    return text(value)


def number(value):
    """A number for a script or a data block: a finite float as written by
    repr, and NaN (which gnuplot leaves out of a plot) for anything else."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return "NaN"
    value = float(value)
    return repr(value) if math.isfinite(value) else "NaN"


def draw(script):
    """Runs script in one gnuplot; ReportError with its last line if it fails."""
    result = subprocess.run(["gnuplot"], input=script.encode(), capture_output=True)
    if result.returncode != 0:
        lines = result.stderr.decode(errors="replace").strip().splitlines() or ["no message"]
        raise ReportError("gnuplot failed: " + lines[-1])
