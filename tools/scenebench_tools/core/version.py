"""A tool's --version: the version and build id of the build it came with,
as that build's scenebench-info gives them."""

import os
import re
import subprocess
import sys

from scenebench_tools.core.facts import ABOVE
from scenebench_tools.core.files import ReportError

VERSION_LINE = re.compile(r"scenebench-info (\S+ \(build [0-9a-f]+\))\n")


def companions():
    """Where the build's scenebench-info may be: beside the tool's program
    (bin/ once installed), in the source tree's build/, and in the build
    folder that stages the tools (build/installed-tools/share/scenebench)."""
    return [os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "scenebench-info"),
            os.path.join(ABOVE, "build", "scenebench-info"),
            os.path.join(ABOVE, "..", "..", "..", "scenebench-info")]


def version_line(name):
    """"NAME VERSION (build ID)"; a ReportError where no scenebench-info of
    the build is found to say it."""
    for companion in companions():
        if not os.access(companion, os.X_OK):
            continue
        try:
            result = subprocess.run([companion, "--version"], capture_output=True, text=True,
                                    timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            continue
        match = VERSION_LINE.fullmatch(result.stdout)
        if result.returncode == 0 and match:
            return f"{name} {match[1]}"
    raise ReportError("no scenebench-info of its build beside it or in build/ to give its "
                      "version and build id")
