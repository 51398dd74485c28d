#!/usr/bin/python3
"""The matrix of builds and OpenMP runtimes on this machine, in one command.

Builds every configuration this machine can build (GCC with libgomp, Clang
with LLVM's libomp, each for the machine's own processor, the scalar kernel
alone) and runs one more: the GCC build against LLVM's libomp through the
entry points libomp shares with libgomp, where libomp is installed. Runs them
all interleaved, round by round (A B C A B C ...), so that every configuration
sees the same machine; writes a scaling report per configuration
(OUT/<name>/, marked as interleaved, so that the comparison pairs its runs)
and the comparison of all of them, the first the baseline (OUT/comparison/).
The builds go to BUILDS/<name>/; each is named as it starts, and every round,
warm-up rounds too, is counted as it runs. The runs keep the caller's OpenMP
settings but for OMP_NUM_THREADS, and every report records them. What cannot
be built or run here is said, and left out.

{exit_statuses}

  tools/build_matrix.py [--configurations gcc,clang,...] [--threads 1,2,4]
                            [--repeat 5] [--warmup 1] [--builds build-matrix/builds]
                            [--out build-matrix/results] [--force]
"""

import os
import shutil
import sys
import time

from scenebench_tools.core.cli import STATUS, ToolParser, count_at_least, run_tool
from scenebench_tools.compare.files import compare_files
from scenebench_tools.core.files import ReportError, UsageError
from scenebench_tools.compare.matrix import CONFIGURATIONS, NAME, prepare, run_interleaved, say
from scenebench_tools.report.write import write_report
from scenebench_tools.report.runs import parse_thread_counts, usable_processors
from scenebench_tools.report.statistics import summarize


def parse_arguments(argv):
    """The options, their values checked: bad ones end the tool with "usage"."""
    parser = ToolParser(NAME, __doc__)
    parser.add_argument("--configurations", default=",".join(CONFIGURATIONS),
                        help="comma-separated, the baseline first (default: %(default)s)")
    parser.add_argument("--threads", help="comma-separated thread counts (default: 1 and the "
                        "processors this process may use, no more than a container's CPU quota "
                        "rounded up)")
    parser.add_argument("--repeat", type=count_at_least(1, "round count"), default=5,
                        help="rounds recorded (default: 5)")
    parser.add_argument("--warmup", type=count_at_least(0, "warm-up count"), default=1,
                        help="rounds first, unrecorded (default: 1)")
    parser.add_argument("--builds", default="build-matrix/builds",
                        help="the configurations' build folders (default: %(default)s)")
    parser.add_argument("--out", default="build-matrix/results",
                        help="reports and comparison (default: %(default)s)")
    parser.add_argument("--force", action="store_true", help="replace what OUT holds")
    args = parser.parse_args(argv)
    args.names = [n.strip() for n in args.configurations.split(",") if n.strip()]
    unknown = [n for n in args.names if n not in CONFIGURATIONS]
    if unknown:
        parser.error(f"unknown configuration {unknown[0]!r}; known: {', '.join(CONFIGURATIONS)}")
    try:
        args.threads = parse_thread_counts(args.threads) if args.threads else None
    except UsageError as error:
        parser.error(str(error))
    return args


def run_matrix(args):
    """Builds, runs and compares the configurations; returns the exit status."""
    if os.path.exists(args.out) and os.listdir(args.out) and not args.force:
        raise UsageError(f"{args.out} is not empty; pass --force to replace what it holds")
    ready = prepare(args.names, os.path.abspath(args.builds))
    if len(ready) < 2:
        raise ReportError(f"fewer than two configurations can run here: {', '.join(ready)}")
    thread_counts = args.threads
    if thread_counts is None:
        first = next(iter(ready.values()))["context"]
        thread_counts = sorted({1, usable_processors(first)})
    if 1 not in thread_counts:
        thread_counts = [1] + thread_counts
    run_interleaved(ready, thread_counts, args.repeat, args.warmup)
    shutil.rmtree(args.out, ignore_errors=True)
    group = f"{os.uname().nodename} {time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}"
    reports, any_invalid = [], False
    for name, config in ready.items():
        folder = os.path.join(args.out, name)
        os.makedirs(folder)
        rows = summarize(config["runs"], thread_counts)
        _, invalid = write_report(
            folder, config["runs"], rows, args.repeat, f"scenebench: {name}",
            config["context"], {"group": group, "configurations": list(ready)})
        any_invalid = any_invalid or bool(invalid)
        reports.append(os.path.join(folder, "report.json"))
    comparison = os.path.join(args.out, "comparison")
    try:
        result, text = compare_files(reports, 0.0, comparison)
    except ReportError as error:
        raise type(error)(f"{error}; written: a report per configuration in {args.out}/, but "
                          f"no comparison") from None
    print(text, end="")
    for i in result["invalid"]:
        say(f"INVALID: {i['report']}: {i['because']}")
    say(f"written: a report per configuration in {args.out}/, the comparison in {comparison}/")
    return STATUS["wrong_total"] if any_invalid or result["invalid"] else STATUS["ok"]


def main(argv=None):
    args = parse_arguments(argv)
    return run_tool(NAME, lambda: run_matrix(args), "no report written")


if __name__ == "__main__":
    sys.exit(main())
