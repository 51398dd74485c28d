#!/usr/bin/python3
"""Results site: many reports side by side, as one page that opens anywhere.

Reads every scaling report, comparison and fleet report it is given, or finds
in the folders given (every .json file in them but the schemas' own), and
writes a folder whose index.html opens from file:// with no network and no
server, on a wide screen or a phone's: a sortable and filterable table of
the machines (one row per scaling report: machine, kernel, compiler, the
medians at one thread and at its most threads, status and warnings, the
settings that differ, processor, date); a chart of every valid report's
median wall time at one thread and at its most threads, with the runs'
spread, sorted (the fastest and slowest 20 where there are more), and the
same as a table; each report's speedup and time against threads with the
static division's bound, its numbers, what it ran on and its warnings; each
series of a machine's reports of one build and settings over time, and of
each node across fleets, with its change points, listed first, newest and
slower first, under Regressions (seeded binary segmentation, each change's
score above a threshold set by simulation and beyond --min-difference;
runs of changes that a line explains as well shown as drifts); each
comparison's medians, ratios, intervals and verdicts; and each fleet's
ranks, the slow and squeezed ones marked.

Every total of every input is checked against the benchmark's known total,
whatever the input says of itself: a report, a fleet or a comparison with a
wrong total anywhere is listed as INVALID with its reason and never charted.
Each input and the files beside a report are copied into the site's data/,
every table is also written as CSV in tables/, and each section's anchor
comes from its input's content, so that links hold wherever the folder is
copied and after it is rebuilt.

A file that is not a report of a known schema, or that cannot be read, stops
the tool in one line that names it, and no site is written. The site is built
in a temporary folder and renamed into place, so a failure or Ctrl-C leaves
nothing; a folder that already holds a site is replaced only with --force,
and one that holds anything else is refused. The page is rendered by Jinja2
(Debian: python3-jinja2) and the charts drawn by gnuplot (gnuplot-nox).

{exit_statuses}

  tools/results_site.py [--out site] [--title TEXT] [--min-difference PERCENT] [--force]
                        REPORT_OR_FOLDER...
"""

import sys

from scenebench_tools.core.cli import STATUS, ToolParser, percentage, run_tool
from scenebench_tools.site.build import build_site

NAME = "scenebench-site"  # as installed, in every message


def parse_arguments(argv):
    parser = ToolParser(NAME, __doc__)
    parser.add_argument("inputs", nargs="+", metavar="REPORT_OR_FOLDER",
                        help="scaling reports, comparisons and fleet reports (JSON), or "
                        "folders that hold them")
    parser.add_argument("--out", default="site", help="the site's folder (default: %(default)s)")
    parser.add_argument("--title", default="scenebench results",
                        help="the page's title (default: %(default)s)")
    parser.add_argument("--min-difference", default=0.0, type=percentage, metavar="PERCENT",
                        help="a change of PERCENT or less is no regression (default: "
                        "%(default)s)")
    parser.add_argument("--force", action="store_true", help="replace a site already in --out")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_arguments(argv)

    def build():
        inputs = build_site(args.inputs, args.out, args.title, args.force, args.min_difference)
        print(f"{NAME}: {args.out}/index.html: {len(inputs)} input(s)")
        return STATUS["ok"]

    return run_tool(NAME, build, "no site written")


if __name__ == "__main__":
    sys.exit(main())
