#!/usr/bin/python3
"""Scaling report: how scenebench scales with the processors.

Runs the built scenebench at a list of thread counts (through OMP_NUM_THREADS),
R times each (after W unrecorded warm-up runs at each), timing every run from
outside with a monotonic clock, since the benchmark itself reports whole
seconds only. Every run must exit with 0 and print the same total, and that
total must be the known one that the build's companion names: a report whose
total is wrong is written marked invalid, with no timing in it, and the exit
status is 3. The runs keep the caller's environment, OMP_PROC_BIND, OMP_PLACES
and the other OpenMP settings among it, but for OMP_NUM_THREADS; the report
records those settings with the context. For each run it records how quiet
the machine was: the processor time stolen by the hypervisor and used by
other processes while it lasted, and the load average before it; the summary
warns where runs spread or the machine was busy, and where a run has more
threads than a container's CPU quota. Writes into the output folder:

  runs.csv     threads, repetition, wall seconds, total (one row per run)
  summary.md   threads, median wall, speedup, efficiency, static-division bound
  speedup.png  speedup against threads, with min-max spread, the ideal line and
               the bound P / ceil(P / N) that the static division of the P
               passes sets (not for an invalid report)
  report.json  the context, every run and the summary, in the schema of
               docs/scaling-report.schema.json

The context (kernel, compiler and flags, OpenMP runtime, libraries, processor)
comes from scenebench-info, the companion built and installed beside the
benchmark; a binary without its own companion is refused.

The files are written only after every run has succeeded: all four under
temporary names first, then renamed into place, so a report that fails or is
interrupted (Ctrl-C, SIGTERM) leaves none of them and no folder it made. A
folder that already holds a report is refused unless --force is given.
Needs Python 3 and gnuplot (Debian: gnuplot-nox).

{exit_statuses}

  tools/scaling_report.py [--binary build/scenebench] [--threads 1,2,4] [--repeat 3]
                          [--warmup 0] [--out DIR] [--title TEXT] [--force]
"""

import os
import sys

from scenebench_tools.core.cli import STATUS, ToolParser, count_at_least, run_tool
from scenebench_tools.core.files import UsageError, remove_folders
from scenebench_tools.report.write import check_inputs, write_report
from scenebench_tools.report.runs import (
    build_context, check_thread_counts, default_thread_counts, measure, parse_thread_counts,
    usable_processors)
from scenebench_tools.report.statistics import summarize

NAME = "scenebench-scaling-report"  # as installed, in every message


def default_binary():
    """The scenebench installed beside this tool, else the one in the build folder."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenebench")
    return beside if os.path.isfile(beside) else "build/scenebench"


def parse_arguments(argv):
    """The options, their values checked: bad ones end the tool with "usage"."""
    parser = ToolParser(NAME, __doc__)
    parser.add_argument("--binary", default=default_binary(),
                        help="the scenebench to run (default: the one installed beside this "
                        "tool, else build/scenebench)")
    parser.add_argument("--threads", help="comma-separated thread counts (default: 1, 2, 4, ... "
                        "and the number of processors this process may use, no more than a "
                        "container's CPU quota rounded up)")
    parser.add_argument("--repeat", default=3, type=count_at_least(1, "repeat count"),
                        help="runs per thread count (default: %(default)s)")
    parser.add_argument("--warmup", default=0, type=count_at_least(0, "warm-up count"),
                        help="unrecorded runs before each thread count's (default: %(default)s)")
    parser.add_argument("--out", default="scaling-report",
                        help="output folder (default: %(default)s)")
    parser.add_argument("--title", default="scenebench: speedup against threads",
                        help="the plot's title (default: %(default)s)")
    parser.add_argument("--force", action="store_true",
                        help="replace a report already in the output folder")
    args = parser.parse_args(argv)
    try:
        args.threads = parse_thread_counts(args.threads) if args.threads is not None else None
    except UsageError as error:
        parser.error(str(error))
    return args


def make_report(args):
    """Runs the benchmark and writes the report; returns the exit status."""
    created = check_inputs(args)
    try:
        context = build_context(args.binary)
        thread_counts = args.threads or default_thread_counts(usable_processors(context))
        check_thread_counts(args.binary, thread_counts)
        if 1 not in thread_counts:
            print(f"{NAME}: adding 1 thread, the baseline of the speedup", file=sys.stderr)
            thread_counts = [1] + thread_counts
        runs = measure(args.binary, thread_counts, args.repeat, args.warmup)
        rows = summarize(runs, thread_counts)
        summary, invalid = write_report(args.out, runs, rows, args.repeat, args.title, context)
    except BaseException:
        remove_folders(created)  # a failed report leaves no folder behind
        raise
    print(summary, end="")
    if invalid:
        print(f"{NAME}: INVALID: {invalid}; written: "
              f"{os.path.join(args.out, 'runs.csv')}, summary.md, report.json", file=sys.stderr)
        return STATUS["wrong_total"]
    print(f"written: {os.path.join(args.out, 'runs.csv')}, summary.md, speedup.png, report.json",
          file=sys.stderr)
    return STATUS["ok"]


def main(argv=None):
    args = parse_arguments(argv)
    return run_tool(NAME, lambda: make_report(args), "no report written")


if __name__ == "__main__":
    sys.exit(main())
