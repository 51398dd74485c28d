#!/usr/bin/python3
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
machine's drift. With fewer than {min_runs} runs (or pairs) on either side
there is no verdict, and it says how many are needed. First of all it lists
what differs between the reports: the OpenMP settings (each variable on its
own), then the other context keys; lists whose order means nothing (the
maths libraries, the processor's features) differ only in their members.
Every run's total is checked against the report's known total, whatever the
report says of itself; an invalid report (a wrong total, or missing runs) is
named and left out of the ratios. A report given twice (the same bytes) is
refused. Many verdicts at once: where there are more than a few, it says
how many would say faster or slower by chance alone were nothing
different; --correction holm judges them across the whole table (Holm's
method), so that the chance of any false verdict in it is at most 5%.

With --series, the reports are one machine's over time instead: grouped by
build and settings (each group a series, in date order), and for each thread
count, the changes of its median wall time (seeded binary segmentation, each
change's score above a threshold set by simulation and beyond
--min-difference; a run of changes that a line explains as well, a drift),
with the reports on either side, the medians before and after, the ratio
with its interval, and the p-value.

Writes a Markdown table on standard output, and with --out DIR also
comparison.md, comparison.json (in the schema docs/comparison.schema.json)
and comparison.png, each contender's ratio to the baseline with its interval
at every thread count, and a line at 1; with --junit FILE, a JUnit XML test
case per contender and thread count, failed where slower, skipped where
there is no verdict.
Needs Python 3, SciPy (Debian: python3-scipy) and gnuplot (gnuplot-nox) for
the plot; with jsonschema (python3-jsonschema) it checks every report against
its schema.

{exit_statuses}

  tools/compare_reports.py BASELINE.json CONTENDER.json [...] [--min-difference PERCENT]
                           [--correction holm] [--out DIR] [--junit FILE] [--force]
  tools/compare_reports.py --series REPORT.json REPORT.json [...]
                           [--min-difference PERCENT]
"""

import sys

from scenebench_tools.core.cli import STATUS, ToolParser, percentage, run_tool
from scenebench_tools.compare.series import series_of, series_text
from scenebench_tools.compare.verdicts import CORRECTIONS, MIN_RUNS
from scenebench_tools.compare.files import compare_files
from scenebench_tools.compare.junit import junit_xml
from scenebench_tools.core.files import write_output

NAME = "scenebench-compare"  # as installed, in every message


def parse_arguments(argv):
    """The options, their values checked: bad ones end the tool with "usage"."""
    parser = ToolParser(NAME, __doc__.replace("{min_runs}", str(MIN_RUNS)))
    parser.add_argument("reports", nargs="*", metavar="REPORT",
                        help="report.json files; the first is the baseline")
    parser.add_argument("--min-difference", default=0.0, type=percentage, metavar="PERCENT",
                        help="a ratio within PERCENT of 1 is no practical difference "
                        "(default: %(default)s)")
    parser.add_argument("--correction", choices=CORRECTIONS, default="none",
                        help="judge the verdicts across the whole table: holm for Holm's "
                        "method, so that the chance of any false verdict is at most 5%% "
                        "(default: %(default)s, each row on its own)")
    parser.add_argument("--series", action="store_true",
                        help="the reports are one machine's over time: where did its timings "
                        "change?")
    parser.add_argument("--out", help="also write comparison.md, .json and .png here")
    parser.add_argument("--junit", metavar="FILE",
                        help="also write a JUnit XML test case per contender and thread count "
                        "(failed where slower, skipped where there is no verdict)")
    parser.add_argument("--force", action="store_true",
                        help="replace a comparison already in the output folder, and the "
                        "file that --junit names")
    # Unknown options are named first, before a missing report.
    args, unknown = parser.parse_known_args(argv)
    if unknown:
        parser.error(f"unrecognized arguments: {' '.join(unknown)}")
    if args.series and (args.out or args.junit):
        parser.error("--series writes its table on standard output only, without --out or "
                     "--junit")
    return args


def main(argv=None):
    args = parse_arguments(argv)

    def compare_and_print():
        if args.series:
            series, invalid = series_of(args.reports, args.min_difference)
            text = series_text(series)
        else:
            result, text = compare_files(args.reports, args.min_difference, args.out, args.force,
                                         args.correction)
            invalid = result["invalid"]
            if args.junit:
                write_output(args.junit, junit_xml(result), args.force)
        print(text, end="")
        for i in invalid:
            print(f"{NAME}: INVALID: {i['report']}: {i['because']}", file=sys.stderr)
        return STATUS["wrong_total"] if invalid else STATUS["ok"]

    return run_tool(NAME, compare_and_print, "nothing written")


if __name__ == "__main__":
    sys.exit(main())
