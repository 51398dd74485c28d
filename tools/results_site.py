#!/usr/bin/env python3
"""Results site: many reports side by side, as one page that opens anywhere.

Reads every scaling report, comparison and fleet report it is given, or finds
in the folders given (every .json file in them but the schemas' own), and
writes a folder whose index.html opens from file:// with no network and no
server: a sortable and filterable table of the machines (one row per scaling
report: processor, processors, CPU quota, kernel, compiler, OpenMP runtime,
the settings that differ between reports, build, date, host); a chart of
every valid report's median wall time at one thread and at its most threads,
with the runs' spread, sorted (the fastest and slowest 20 where there are
more), and the same as a table; each report's speedup and time against
threads with the static division's bound, its warnings and links to its
files; each comparison's ratios, intervals and verdicts; each fleet's ranks,
the slow and squeezed ones marked; and, for a host with several reports, its
medians over their dates. A report with a wrong total anywhere, or that says
it is invalid, is listed as INVALID with its reason and never charted.

A file that is not a report of a known schema, or that cannot be read, stops
the tool in one line that names it, and no site is written. The site is built
in a temporary folder and renamed into place, so a failure or Ctrl-C leaves
nothing; a folder that already holds a site is replaced only with --force,
and one that holds anything else is refused. The charts are drawn by gnuplot
(Debian: gnuplot-nox).

{exit_statuses}

  tools/results_site.py [--out site] [--title TEXT] [--force] REPORT_OR_FOLDER...
"""

import sys

from scenebench_tools.cli import STATUS, ToolParser, run_tool
from scenebench_tools.site import build_site

NAME = "scenebench-site"  # as installed, in every message


def parse_arguments(argv):
    parser = ToolParser(NAME, __doc__)
    parser.add_argument("inputs", nargs="+", metavar="REPORT_OR_FOLDER",
                        help="scaling reports, comparisons and fleet reports (JSON), or "
                        "folders that hold them")
    parser.add_argument("--out", default="site", help="the site's folder (default: %(default)s)")
    parser.add_argument("--title", default="scenebench results",
                        help="the page's title (default: %(default)s)")
    parser.add_argument("--force", action="store_true", help="replace a site already in --out")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_arguments(argv)

    def build():
        inputs = build_site(args.inputs, args.out, args.title, args.force)
        print(f"{NAME}: {args.out}/index.html: {len(inputs)} input(s)")
        return STATUS["ok"]

    return run_tool(NAME, build, "no site written")


if __name__ == "__main__":
    sys.exit(main())
