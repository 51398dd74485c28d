#!/usr/bin/env python3
"""Scaling report: how scenebench scales with the processors.

Runs the built scenebench at a list of thread counts (through OMP_NUM_THREADS),
R times each (after W unrecorded warm-up runs at each), timing every run from
outside with a monotonic clock, since the benchmark itself reports whole
seconds only. Every run must exit with 0 and print the same total, and that
total must be the known one that the build's companion names: a report whose
total is wrong is written marked invalid, with no timing in it, and the exit
status is 3. The runs keep the caller's environment, OMP_PROC_BIND, OMP_PLACES
and the other OpenMP settings among it, but for OMP_NUM_THREADS; the report
records those settings with the context. For each run it records how quiet the machine was: the processor
time stolen by the hypervisor and used by other processes while it lasted, and
the load average before it; the summary warns where runs spread or the machine
was busy, and where a run has more threads than a container's CPU quota. Writes into the output folder:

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

Exit status: 0; 1 when the report cannot be made (the message says why); 2 for
bad arguments; 3 when the total is wrong (the report is written, marked
invalid); 130 when interrupted by SIGINT, 143 by SIGTERM.

  tools/scaling_report.py [--binary build/scenebench] [--threads 1,2,4] [--repeat 3]
                          [--warmup 0] [--out DIR] [--title TEXT] [--force]
"""

import argparse
import csv
import io
import json
import math
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# The helpers shared by the tools: beside this file in the source tree, in
# share/scenebench/python once installed.
HERE = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "share", "scenebench", "python")]
from report_files import (  # noqa: E402
    HelpFormatter, Interrupted, ReportError, context_text, gnuplot_string, interrupted_status,
    load_facts, make_folders, raise_interrupted, refuse_earlier_output, remove_folders,
    report_schema_ids, write_all_or_none)

FACTS = load_facts()
PASS_COUNT = FACTS["pass_count"]
REPORT = re.compile(FACTS["report_pattern"])
STATUS = FACTS["exit_statuses"]
NAME = "scenebench-scaling-report"  # as installed, in every message


def default_binary():
    """The scenebench installed beside this tool, else the one in the build folder."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenebench")
    return beside if os.path.isfile(beside) else "build/scenebench"


def usable_processors(context):
    """The processors the runs may use: the affinity mask (taskset, a batch
    allocation, a container's cpuset), and no more than a container's CPU
    quota rounded up, since threads beyond it are throttled, not run."""
    processors = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
                  else os.cpu_count() or 1)
    quota = context.get("cpu_quota")
    if isinstance(quota, (int, float)) and quota > 0:
        processors = min(processors, math.ceil(quota))
    return processors


def default_thread_counts(processors):
    counts, n = [], 1
    while n < processors:
        counts.append(n)
        n *= 2
    return counts + [processors]


def parse_thread_counts(text):
    counts = []
    for item in text.split(","):
        item = item.strip()
        if not re.fullmatch(r"[0-9]+", item) or int(item) < 1:
            raise UsageError(f"thread count {item!r} is not a positive integer")
        counts.append(int(item))
    return sorted(set(counts))


def static_bound(threads):
    """The speedup the static division of the passes allows at most."""
    return PASS_COUNT / math.ceil(PASS_COUNT / threads)


SCHEMA = report_schema_ids()[-1]
# Above these, the summary warns that the result may be unstable.
SPREAD_WARNING = 1.05  # the slowest run of a thread count over its fastest
BUSY_WARNING = 0.05  # stolen, or other processes', time over the run's own processor time
FILES = ("runs.csv", "summary.md", "speedup.png", "report.json")
BUILD_MARKER = re.compile(rb"scenebench-build-id:([0-9a-f]{40})")
# Where runs spread and the runtime binds no thread, this binding is suggested.
SUGGESTED_BINDING = "OMP_PROC_BIND=close OMP_PLACES=cores"


class UsageError(ReportError):
    """A bad argument: exit status 2, as argparse gives."""


def run_environment(env_extra=None):
    """The caller's environment, OpenMP settings and all, but OMP_NUM_THREADS,
    which each run sets for itself."""
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    env.update(env_extra or {})
    return env


def build_context(binary, env_extra=None):
    """The context that the binary's own companion gives, checked to be its own,
    in the environment the runs will have (env_extra added)."""
    # Beside the binary itself, wherever a link to it stands.
    companion = os.path.join(os.path.dirname(os.path.realpath(binary)), "scenebench-info")
    if not (os.path.isfile(companion) and os.access(companion, os.X_OK)):
        raise ReportError(f"{companion}: not found; scenebench-info is built and installed "
                          f"beside scenebench and says which build and kernel ran")
    result = subprocess.run([companion, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=run_environment(env_extra))
    try:
        context = json.loads(result.stdout) if result.returncode == 0 else None
    except ValueError:
        context = None
    if not isinstance(context, dict) or not isinstance(context.get("build_id"), str):
        raise ReportError(f"{companion} --json gave no context (exit status {result.returncode})")
    with open(binary, "rb") as f:
        marker = BUILD_MARKER.search(f.read())
    if marker is None:
        raise ReportError(f"{binary}: carries no build id; is it scenebench?")
    if marker[1].decode() != context["build_id"]:
        raise ReportError(f"{companion} describes build {context['build_id']}, but {binary} is "
                          f"build {marker[1].decode()}: use the scenebench-info of the same build")
    return context


def check_inputs(args):
    """Checks what can be checked before the runs; returns the folders it created."""
    if not (os.path.isfile(args.binary) and os.access(args.binary, os.X_OK)):
        raise ReportError(f"{args.binary}: no such executable (build it first)")
    if shutil.which("gnuplot") is None:
        raise ReportError("gnuplot not found: install the Debian package gnuplot-nox")
    refuse_earlier_output(args.out, FILES, "report", args.force)
    created = []
    try:
        make_folders(os.path.abspath(args.out), created)
        with tempfile.NamedTemporaryFile(dir=args.out, prefix=".write-test-"):
            pass
    except OSError as error:
        remove_folders(created)
        raise ReportError(f"output folder {args.out} cannot be written: {error.strerror}")
    except ReportError as error:
        raise ReportError(f"output folder {args.out} cannot be made: {error}")
    return created


def processor_times():
    """Busy and stolen processor seconds of the whole machine so far (Linux's
    /proc/stat), or None where it cannot be read."""
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
        ticks = os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError):
        return None
    if not fields or fields[0] != "cpu":
        return None
    user, nice, system, _idle, _iowait, irq, softirq, steal = ([int(v) for v in fields[1:9]]
                                                               + [0] * 8)[:8]
    return {"busy": (user + nice + system + irq + softirq) / ticks, "steal": steal / ticks}


def children_processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(binary, threads, env_extra=None):
    """One timed run: its exit status, wall seconds, total (None if it printed
    no report), the result, and how quiet the machine was meanwhile."""
    env = run_environment(env_extra)
    env["OMP_NUM_THREADS"] = str(threads)
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else None
    before, own_before = processor_times(), children_processor_seconds()
    start = time.monotonic()
    result = subprocess.run([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after, own = processor_times(), children_processor_seconds() - own_before
    quiet = {"cpu_seconds": own, "load_average": load, "steal_seconds": None,
             "other_busy_seconds": None}
    if before and after:
        quiet["steal_seconds"] = after["steal"] - before["steal"]
        quiet["other_busy_seconds"] = max(0.0, after["busy"] - before["busy"] - own)
    match = REPORT.fullmatch(result.stdout.decode(errors="replace"))
    return result.returncode, wall, int(match[2]) if match else None, result, quiet


def checked_run(binary, threads, repetition, env_extra=None, first=None):
    """One run as a report records it; stops the report where the run fails or
    prints another total than first, the report's first run."""
    status, wall, total, result, quiet = run_once(binary, threads, env_extra)
    name = f"threads={threads} repetition={repetition}"
    if status != 0:
        raise ReportError(f"run {name} exited with status {status}")
    if total is None:
        raise ReportError(f"run {name} printed no report: {result.stdout[:200]!r}")
    if first is not None and total != first["total"]:
        raise ReportError(f"run {name} printed total {total}, but run "
                          f"threads={first['threads']} repetition=1 printed {first['total']}")
    return {"threads": threads, "repetition": repetition, "wall": wall, "total": total, **quiet}


def measure(binary, thread_counts, repeat, warmup=0):
    runs = []
    total_runs = len(thread_counts) * repeat
    for threads in thread_counts:
        for round_ in range(1, warmup + 1):  # unrecorded, and not checked beyond running
            run_once(binary, threads)
            print(f"[warm-up {round_}/{warmup}] threads={threads}", file=sys.stderr, flush=True)
        for repetition in range(1, repeat + 1):
            runs.append(checked_run(binary, threads, repetition, first=runs[0] if runs else None))
            print(f"[{len(runs)}/{total_runs}] threads={threads} repetition={repetition}: "
                  f"{runs[-1]['wall']:.3f} s, total {runs[-1]['total']}", file=sys.stderr,
                  flush=True)
    return runs


def validity(runs, context):
    """None where every run printed the known total, else why the report is invalid."""
    known = context.get("known_total")
    if not isinstance(known, int):
        return "the build's companion names no known total, so no run can be validated"
    wrong = sorted({r["total"] for r in runs if r["total"] != known})
    if wrong:
        return f"total {', '.join(map(str, wrong))} is not the known total {known}"
    return None


def summarize(runs, thread_counts):
    walls = {n: [r["wall"] for r in runs if r["threads"] == n] for n in thread_counts}
    baseline = statistics.median(walls[1])
    rows = []
    for n in thread_counts:
        median = statistics.median(walls[n])
        rows.append({
            "threads": n,
            "median": median,
            "speedup": baseline / median,
            "speedup_low": baseline / max(walls[n]),
            "speedup_high": baseline / min(walls[n]),
            "efficiency": baseline / median / n,
            "bound": static_bound(n),
        })
    return rows


def binds_threads(context):
    """Whether the runs' OpenMP runtime binds threads to places, as the
    companion saw it or as the settings ask."""
    settings = context.get("openmp_environment") or {}
    return (context.get("openmp_proc_bind", "false") not in ("false", "unknown")
            or any(name in settings for name in ("OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY",
                                                 "KMP_AFFINITY")))


def warnings_for(runs, thread_counts, context):
    """Where the result may be unstable, in words, with what to do about it."""
    warnings = []
    more = max(5, 2 * max(sum(1 for r in runs if r["threads"] == n) for n in thread_counts) + 1)
    quota = context.get("cpu_quota")
    for n in thread_counts:
        mine = [r for r in runs if r["threads"] == n]
        walls = [r["wall"] for r in mine]
        if isinstance(quota, (int, float)) and n > quota:
            warnings.append(f"threads={n}: more threads than the CPU quota of {quota:g} "
                            f"processors that this container allows: the runs are throttled, "
                            f"not run side by side; compare thread counts up to "
                            f"{math.ceil(quota)}")
        if len(walls) > 1 and max(walls) > SPREAD_WARNING * min(walls):
            advice = f"try --repeat {more}"
            if n > 1 and not binds_threads(context):
                advice += (f", or bind the threads to processors, for example with "
                           f"{SUGGESTED_BINDING}")
            warnings.append(f"threads={n}: the runs spread by {100 * (max(walls) / min(walls) - 1):.0f}% "
                            f"(slowest over fastest): the result may be unstable; {advice}")
        own = sum(r["cpu_seconds"] for r in mine)
        for key, what in (("steal_seconds", "the hypervisor stole"),
                          ("other_busy_seconds", "other processes used")):
            taken = [r[key] for r in mine if r[key] is not None]
            if own > 0 and taken and sum(taken) > BUSY_WARNING * own:
                warnings.append(f"threads={n}: {what} {100 * sum(taken) / own:.0f}% as much "
                                f"processor time as the runs themselves: the machine was not "
                                f"quiet; run again when it is, or with --repeat {more}")
    return warnings


QUIET_KEYS = ("cpu_seconds", "steal_seconds", "other_busy_seconds", "load_average")


def rounded(value):
    return None if value is None else round(value, 6)


def runs_csv(runs):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["threads", "repetition", "wall_seconds", "total", *QUIET_KEYS])
    for r in runs:
        writer.writerow([r["threads"], r["repetition"], f"{r['wall']:.6f}", r["total"],
                         *("" if r[k] is None else f"{r[k]:.6f}" for k in QUIET_KEYS)])
    return out.getvalue()


def context_markdown(context):
    lines = ["| context | |", "|---|---|"]
    for key, value in context.items():
        lines.append(f"| {key} | {context_text(value).replace('|', '/')} |")
    return "\n".join(lines) + "\n"


def summary_markdown(rows, repeat, total, context, invalid, warnings):
    lines = [context_markdown(context)]
    if invalid:
        return "\n".join(lines + [f"**INVALID**: {invalid}. Runs not shown to do the prescribed "
                                   f"work give no timing of the benchmark, so none is shown; "
                                   f"the runs are in runs.csv and report.json.",
                                   ""])
    lines += [
        f"Median of {repeat} run(s) per thread count; total {total} in every run, the known "
        f"total.",
        "",
        "| threads | median wall (s) | speedup | efficiency | static-division bound |",
        "|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        lines.append(f"| {r['threads']} | {r['median']:.3f} | {r['speedup']:.2f} | "
                     f"{r['efficiency']:.2f} | {r['bound']:.2f} |")
    if warnings:
        lines += ["", "Warnings:", ""] + [f"- {w}" for w in warnings]
    return "\n".join(lines) + "\n"


def plot_title(title, context):
    return (f"{title}\n{context.get('processor', 'unknown processor')}, "
            f"{context.get('kernel', 'unknown')} kernel, {context.get('compiler', 'unknown compiler')}")


def report_json(context, runs, rows, repeat, invalid, warnings, interleaved=None):
    report = {
        "schema": SCHEMA,
        "context": context,
        "repeat": repeat,
        "total": runs[0]["total"],
        "known_total": context.get("known_total"),
        "valid": invalid is None,
        "invalid_because": invalid,
        "warnings": warnings,
        "runs": [{"threads": r["threads"], "repetition": r["repetition"],
                  "wall_seconds": round(r["wall"], 6), "total": r["total"],
                  **{k: rounded(r[k]) for k in QUIET_KEYS}} for r in runs],
        "summary": [] if invalid else [
            {"threads": r["threads"], "median_wall_seconds": round(r["median"], 6),
             "speedup": round(r["speedup"], 6), "efficiency": round(r["efficiency"], 6),
             "static_division_bound": round(r["bound"], 6)} for r in rows],
    }
    if interleaved:
        report["interleaved"] = interleaved
    return json.dumps(report, indent=2) + "\n"


def gnuplot_script(rows, png_path, title):
    top = max(r["threads"] for r in rows)
    measured = "\n".join(f"{r['threads']} {r['speedup']:.6f} {r['speedup_low']:.6f} "
                         f"{r['speedup_high']:.6f}" for r in rows)
    bound = "\n".join(f"{n} {static_bound(n):.6f}" for n in range(1, top + 1))
    return f"""
set terminal pngcairo size 900,600 font ",11" noenhanced
set output '{png_path}'
set title {gnuplot_string(title)}
set xlabel "threads (OMP_NUM_THREADS)"
set ylabel "speedup over one thread (median wall time)"
set key left top box opaque
set grid
set xrange [0.5:{top + 0.5}]
set yrange [0:{top * 1.1:.2f}]
$measured << EOD
{measured}
EOD
$bound << EOD
{bound}
EOD
plot x with lines dashtype 2 lw 1.5 title "ideal", \\
     $bound with steps lw 1.5 title "static division: {PASS_COUNT} / ceil({PASS_COUNT} / N)", \\
     $measured using 1:2:3:4 with yerrorlines lw 2 pt 7 title "measured (min-max spread)"
"""


def write_report(out, runs, rows, repeat, title, context, interleaved=None):
    """Writes the report's files; returns summary.md's text and why the report
    is invalid (None where it is valid). An invalid report has no plot."""
    invalid = validity(runs, context)
    warnings = [] if invalid else warnings_for(runs, [r["threads"] for r in rows], context)
    contents = {}
    if not invalid:
        with tempfile.TemporaryDirectory(dir=out, prefix=".plot-") as tmp:
            png = os.path.join(tmp, "speedup.png")
            script = gnuplot_script(rows, png, plot_title(title, context))
            result = subprocess.run(["gnuplot"], input=script.encode(),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if result.returncode != 0 or not os.path.exists(png):
                raise ReportError("gnuplot failed: "
                                  + result.stderr.decode(errors="replace").strip())
            with open(png, "rb") as f:
                contents["speedup.png"] = f.read()
    summary = summary_markdown(rows, repeat, runs[0]["total"], context, invalid, warnings)
    contents["runs.csv"] = runs_csv(runs).encode()
    contents["summary.md"] = summary.encode()
    contents["report.json"] = report_json(context, runs, rows, repeat, invalid, warnings,
                                          interleaved).encode()
    try:
        write_all_or_none(out, [(name, contents[name]) for name in FILES if name in contents])
        for name in FILES:  # a replaced report's plot, which an invalid one has not
            if name not in contents and os.path.lexists(os.path.join(out, name)):
                os.unlink(os.path.join(out, name))
    except OSError as error:
        raise ReportError(f"{out}: the report could not be written: {error.strerror}")
    return summary, invalid


def main(argv=None):
    # The whole docstring but its closing usage lines, which argparse makes.
    parser = argparse.ArgumentParser(description=__doc__.rsplit("\n\n", 1)[0],
                                     formatter_class=HelpFormatter)
    parser.add_argument("--binary", default=default_binary(),
                        help="the scenebench to run (default: the one installed beside this "
                        "tool, else build/scenebench)")
    parser.add_argument("--threads", help="comma-separated thread counts (default: 1, 2, 4, ... "
                        "and the number of processors this process may use, no more than a "
                        "container's CPU quota rounded up)")
    parser.add_argument("--repeat", default="3", help="runs per thread count (default: %(default)s)")
    parser.add_argument("--warmup", default="0",
                        help="unrecorded runs before each thread count's (default: %(default)s)")
    parser.add_argument("--out", default="scaling-report",
                        help="output folder (default: %(default)s)")
    parser.add_argument("--title", default="scenebench: speedup against threads",
                        help="the plot's title (default: %(default)s)")
    parser.add_argument("--force", action="store_true",
                        help="replace a report already in the output folder")
    args = parser.parse_args(argv)
    # Ctrl-C and SIGTERM unwind like errors, so that the runs in flight are
    # killed and nothing of the report is left behind.
    signal.signal(signal.SIGTERM, raise_interrupted)
    try:
        thread_counts = parse_thread_counts(args.threads) if args.threads is not None else None
        if not re.fullmatch(r"[0-9]+", args.repeat) or int(args.repeat) < 1:
            raise UsageError(f"repeat count {args.repeat!r} is not a positive integer")
        repeat = int(args.repeat)
        if not re.fullmatch(r"[0-9]+", args.warmup):
            raise UsageError(f"warm-up count {args.warmup!r} is not a whole number")
        warmup = int(args.warmup)
    except UsageError as error:
        parser.error(str(error))  # exits with status 2
    try:
        created = check_inputs(args)
        try:
            context = build_context(args.binary)
            if thread_counts is None:
                thread_counts = default_thread_counts(usable_processors(context))
            if 1 not in thread_counts:
                print(f"{NAME}: adding 1 thread, the baseline of the speedup",
                      file=sys.stderr)
                thread_counts = [1] + thread_counts
            runs = measure(args.binary, thread_counts, repeat, warmup)
            rows = summarize(runs, thread_counts)
            summary, invalid = write_report(args.out, runs, rows, repeat, args.title, context)
        except BaseException:
            remove_folders(created)  # a failed report leaves no folder behind
            raise
    except ReportError as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return STATUS["failed"]
    except (KeyboardInterrupt, Interrupted) as interrupt:
        return interrupted_status(NAME, interrupt, "no report written")
    print(summary, end="")
    if invalid:
        print(f"{NAME}: INVALID: {invalid}; written: "
              f"{os.path.join(args.out, 'runs.csv')}, summary.md, report.json", file=sys.stderr)
        return STATUS["wrong_total"]
    print(f"written: {os.path.join(args.out, 'runs.csv')}, summary.md, speedup.png, report.json",
          file=sys.stderr)
    return STATUS["ok"]


if __name__ == "__main__":
    sys.exit(main())
