#!/usr/bin/env python3
"""Comparison of scaling reports: is one machine, compiler or runtime faster?

Reads two or more report.json files of the scaling report (or of the build
matrix); the first is the baseline. For every thread count that a contender
shares with the baseline it gives both medians, the ratio of the contender's
median wall time to the baseline's with a 95% confidence interval (SciPy's
bootstrap), and a verdict from the interval: faster (the interval lies below
1), slower (above 1), or no significant difference; with --min-difference, a
ratio within that many percent of 1 is no practical difference, even where
the interval excludes 1. Runs of two reports that were interleaved on one
machine (the build matrix) are compared pair by pair, which cancels the
machine's drift. With fewer than MIN_RUNS runs on either side there is no
verdict, and it says how many are needed. First of all it lists what differs
between the reports: the OpenMP settings (each variable on its own), then the
other context keys. Every run's total is checked against the report's known
total, whatever the report says of itself; an invalid report (a wrong total,
or missing runs) is named and left out of the ratios.

Writes a Markdown table on standard output, and with --out DIR also
comparison.md, comparison.json (in the schema docs/comparison.schema.json)
and comparison.png, each contender's ratio to the baseline with its interval
at every thread count, and a line at 1.
Needs Python 3, SciPy (Debian: python3-scipy) and gnuplot (gnuplot-nox) for
the plot; with jsonschema (python3-jsonschema) it checks every report against
its schema.

Exit status: 0; 1 when the comparison cannot be made (SciPy or gnuplot
missing) or written; 2 for bad arguments or a file that is not a report of
these schemas (one line names it, and nothing is written); 3 when a report is
invalid (the others are still compared).

  tools/compare_reports.py BASELINE.json CONTENDER.json [...] [--min-difference PERCENT]
                           [--out DIR] [--force]
"""

import argparse
import math
import os
import shutil
import signal
import sys

from scenebench_tools.cli import HelpFormatter
from scenebench_tools.comparison import BadInput, compare, load_report, report_validator
from scenebench_tools.comparison_files import FILES, markdown, write_outputs
from scenebench_tools.facts import load_facts
from scenebench_tools.files import ReportError, make_folders, refuse_earlier_output, remove_folders
from scenebench_tools.signals import Interrupted, interrupted_status, raise_interrupted

STATUS = load_facts()["exit_statuses"]


def main(argv=None):
    # The whole docstring but its closing usage lines, which argparse makes.
    parser = argparse.ArgumentParser(description=__doc__.rsplit("\n\n", 1)[0],
                                     formatter_class=HelpFormatter)
    parser.add_argument("reports", nargs="*", metavar="REPORT",
                        help="report.json files; the first is the baseline")
    parser.add_argument("--min-difference", default="0", metavar="PERCENT",
                        help="a ratio within PERCENT of 1 is no practical difference "
                        "(default: %(default)s)")
    parser.add_argument("--out", help="also write comparison.md, .json and .png here")
    parser.add_argument("--force", action="store_true",
                        help="replace a comparison already in the output folder")
    # Unknown options are named first, before a missing report.
    args, unknown = parser.parse_known_args(argv)
    if unknown:
        parser.error(f"unrecognized arguments: {' '.join(unknown)}")
    try:
        min_difference = float(args.min_difference)
    except ValueError:
        min_difference = -1.0
    if not (0 <= min_difference < 100) or not math.isfinite(min_difference):
        parser.error(f"--min-difference {args.min_difference!r} is not a percentage from 0 "
                     f"to below 100")
    signal.signal(signal.SIGTERM, raise_interrupted)
    try:
        if len(args.reports) < 2:
            raise BadInput("needs two reports or more: a baseline and a contender")
        try:
            import scipy  # noqa: F401
        except ImportError:
            raise ReportError("needs SciPy for the intervals: install python3-scipy")
        validate = report_validator()
        reports = [load_report(path, validate) for path in args.reports]
        result = compare(args.reports, reports, min_difference)
        text = markdown(result)
        if args.out:
            if shutil.which("gnuplot") is None:
                raise ReportError("gnuplot not found for the plot: install gnuplot-nox")
            refuse_earlier_output(args.out, FILES, "comparison", args.force)
            created = []
            try:
                make_folders(os.path.abspath(args.out), created)
                write_outputs(args.out, result, text)
            except BaseException:
                remove_folders(created)
                raise
    except BadInput as error:
        print(f"scenebench-compare: {error}", file=sys.stderr)
        return STATUS["usage"]
    except ReportError as error:
        print(f"scenebench-compare: {error}", file=sys.stderr)
        return STATUS["failed"]
    except (KeyboardInterrupt, Interrupted) as interrupt:
        return interrupted_status("scenebench-compare", interrupt, "nothing written")
    print(text, end="")
    for i in result["invalid"]:
        print(f"scenebench-compare: INVALID: {i['report']}: {i['because']}", file=sys.stderr)
    return STATUS["wrong_total"] if result["invalid"] else STATUS["ok"]


if __name__ == "__main__":
    sys.exit(main())
