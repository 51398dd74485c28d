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
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

# The helpers shared by the tools: beside this file in the source tree, in
# share/scenebench/python once installed.
HERE = os.path.dirname(os.path.realpath(__file__))
SHARED = os.path.join(HERE, "..", "share", "scenebench")
sys.path[:0] = [HERE, os.path.join(SHARED, "python")]
from report_files import (  # noqa: E402
    HelpFormatter, Interrupted, ReportError, context_text, gnuplot_string, interrupted_status,
    load_facts, make_folders, raise_interrupted, refuse_earlier_output, remove_folders,
    report_schema_ids, schema_file, write_all_or_none)

# The reports read: every version the schema file accepts (3 adds the OpenMP
# settings and the machine's state to 2).
REPORT_SCHEMAS = report_schema_ids()
SCHEMA = "scenebench-comparison/2"
FILES = ("comparison.md", "comparison.json", "comparison.png")
MIN_RUNS = 5  # per side, or pairs, for a verdict
CONFIDENCE = 0.95
STATUS = load_facts()["exit_statuses"]
# Listed first among the context's differences: what steers the OpenMP runtime,
# each variable of the environment as a key of its own, then what people compare.
SETTINGS_KEYS = ("openmp_proc_bind", "openmp_places", "openmp_threads")
ENVIRONMENT_KEY = "openmp_environment"
FIRST_KEYS = ("cpu_quota", "processor", "kernel", "compiler", "openmp_runtime", "compile_flags", "march",
              "build_type", "maths_libraries", "c_library", "host_name", "kernel_release",
              "logical_processors", "usable_processors")
LAST_KEYS = ("date_utc",)


class BadInput(Exception):
    """A file that cannot be compared; one line, exit status 2."""


def load_report(path, validate):
    try:
        with open(path) as f:
            report = json.load(f)
    except OSError as error:
        raise BadInput(f"{path}: cannot be read: {error.strerror}")
    except ValueError:
        raise BadInput(f"{path}: not a report: not JSON")
    if not isinstance(report, dict) or "schema" not in report:
        raise BadInput(f"{path}: not a report of the scaling report")
    if report["schema"] not in REPORT_SCHEMAS:
        raise BadInput(f"{path}: schema {report['schema']!r}, not "
                       f"{' or '.join(map(repr, REPORT_SCHEMAS))}")
    if validate:
        try:
            validate(report)
        except Exception as error:  # jsonschema's ValidationError, without importing it here
            raise BadInput(f"{path}: does not match its schema: {error.message}")
    return report


def report_validator():
    """A function that checks a report against its schema, or None where
    jsonschema is not installed (then only its schema's name is checked)."""
    try:
        import jsonschema
    except ImportError:
        print("scenebench-compare: jsonschema not installed (Debian: python3-jsonschema): "
              "reports are not checked against their schema", file=sys.stderr)
        return None
    path = schema_file("scaling-report.schema.json")
    if path is None:
        return None
    with open(path) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    return validator.validate


def walls(report):
    """Wall seconds per thread count, in the order of the repetitions."""
    by_threads = {}
    for run in sorted(report["runs"], key=lambda r: (r["threads"], r["repetition"])):
        by_threads.setdefault(run["threads"], []).append(run["wall_seconds"])
    return by_threads


def why_invalid(report):
    """Why the report cannot be compared, or None: its own verdict is not
    trusted, but every run's total is checked against the known total."""
    if not report["valid"]:
        return report["invalid_because"] or "its total is wrong"
    known = report.get("known_total")
    if not isinstance(known, int) or isinstance(known, bool):
        return "it names no known total, so its runs cannot be checked"
    wrong = [r for r in report["runs"] if r["total"] != known]
    if wrong:
        return (f"run threads={wrong[0]['threads']} repetition={wrong[0]['repetition']} printed "
                f"total {wrong[0]['total']}, not the known total {known}"
                + (f", and {len(wrong) - 1} more run(s) too" if len(wrong) > 1 else ""))
    missing = [t for t, w in walls(report).items() if len(w) < report["repeat"]]
    if missing or not report["runs"]:
        return f"missing runs at {', '.join(map(str, missing)) or 'every'} thread count(s)"
    return None


def interleaved_with(a, b):
    """Whether a and b's runs were interleaved on one machine, run k of each at
    a thread count in the same round."""
    group_a, group_b = a.get("interleaved"), b.get("interleaved")
    return bool(group_a and group_b and group_a["group"] == group_b["group"])


def compare_one(baseline, contender, threads, paired, min_difference=0.0):
    """The comparison at one thread count: medians, ratio, interval, verdict.
    A ratio within min_difference percent of 1 is no practical difference."""
    import numpy
    from scipy import stats

    b, c = walls(baseline)[threads], walls(contender)[threads]
    row = {"threads": threads, "baseline_median": statistics.median(b),
           "contender_median": statistics.median(c), "runs": [len(b), len(c)],
           "paired": paired and len(b) == len(c)}
    row["ratio"] = row["contender_median"] / row["baseline_median"]
    row["ci_low"] = row["ci_high"] = None
    if min(len(b), len(c)) < MIN_RUNS:
        row["verdict"] = "too few runs"
        row["note"] = (f"too few runs for a verdict ({len(b)} and {len(c)}): at least "
                       f"{MIN_RUNS} of each are needed (--repeat {MIN_RUNS})")
        return row
    rng = numpy.random.default_rng(20261223)  # the same interval for the same reports
    if row["paired"]:
        # Round by round: each ratio cancels what the machine did in that round.
        ratios = numpy.array(c) / numpy.array(b)
        row["ratio"] = float(numpy.median(ratios))
        if numpy.ptp(ratios) == 0:
            low = high = row["ratio"]
        else:
            result = stats.bootstrap((ratios,), numpy.median, confidence_level=CONFIDENCE,
                                     method="percentile", random_state=rng)
            low, high = result.confidence_interval
    else:
        def ratio_of_medians(x, y, axis):
            return numpy.median(y, axis=axis) / numpy.median(x, axis=axis)

        if numpy.ptp(b) == 0 and numpy.ptp(c) == 0:
            low = high = row["ratio"]
        else:
            result = stats.bootstrap((numpy.array(b), numpy.array(c)), ratio_of_medians,
                                     confidence_level=CONFIDENCE, method="percentile",
                                     vectorized=True, random_state=rng)
            low, high = result.confidence_interval
    row["ci_low"], row["ci_high"] = float(low), float(high)
    if low <= 1.0 <= high:
        row["verdict"] = "no significant difference"
    elif min_difference > 0 and abs(row["ratio"] - 1.0) <= min_difference / 100:
        row["verdict"] = "no practical difference"
    else:
        row["verdict"] = "faster" if high < 1.0 else "slower"
    row["note"] = None
    return row


def comparable_context(report):
    """The report's context with each OpenMP variable as a key of its own
    (openmp_environment.NAME), so that a difference names the variable."""
    context = {k: v for k, v in report["context"].items() if k != ENVIRONMENT_KEY}
    for name, value in (report["context"].get(ENVIRONMENT_KEY) or {}).items():
        context[f"{ENVIRONMENT_KEY}.{name}"] = value
    return context


def context_differences(contexts):
    """The context keys whose values differ between the reports: the OpenMP
    settings first, then what people compare, the date last."""
    keys = []
    for context in contexts:
        keys += [k for k in context if k not in keys]
    differing = [k for k in keys if len({json.dumps(c.get(k)) for c in contexts}) > 1]
    settings = sorted(k for k in differing if k.startswith(ENVIRONMENT_KEY + "."))
    first = settings + [k for k in SETTINGS_KEYS + FIRST_KEYS if k in differing]
    last = [k for k in LAST_KEYS if k in differing]
    return first + [k for k in differing if k not in first and k not in last] + last


def text_of(value):
    return "(absent)" if value is None else context_text(value)


def compare(paths, reports, min_difference=0.0):
    """The whole comparison, as comparison.json holds it."""
    invalid = [{"report": p, "because": why_invalid(r)} for p, r in zip(paths, reports)
               if why_invalid(r)]
    invalid_paths = {i["report"] for i in invalid}
    baseline_path, baseline = paths[0], reports[0]
    comparisons = []
    for path, report in zip(paths[1:], reports[1:]):
        entry = {"baseline": baseline_path, "contender": path, "rows": []}
        if baseline_path in invalid_paths or path in invalid_paths:
            entry["skipped"] = "invalid report"
        else:
            common = sorted(set(walls(baseline)) & set(walls(report)))
            if not common:
                raise BadInput(f"{path}: no thread count in common with {baseline_path}")
            paired = interleaved_with(baseline, report)
            entry["rows"] = [compare_one(baseline, report, t, paired, min_difference)
                             for t in common]
        comparisons.append(entry)
    contexts = [comparable_context(r) for r in reports]
    return {
        "schema": SCHEMA,
        "confidence_level": CONFIDENCE,
        "min_runs": MIN_RUNS,
        "min_difference_percent": min_difference,
        "reports": paths,
        "context_differences": [{"key": k, "values": [c.get(k) for c in contexts]}
                                for k in context_differences(contexts)],
        "invalid": invalid,
        "comparisons": comparisons,
    }


def markdown(result):
    paths = result["reports"]
    lines = ["# scenebench comparison", ""]
    for i, path in enumerate(paths):
        lines.append(f"- report {i + 1}{' (baseline)' if i == 0 else ''}: `{path}`")
    lines += ["", "## What differs", ""]
    if result["context_differences"]:
        lines += ["| key | " + " | ".join(f"report {i + 1}" for i in range(len(paths))) + " |",
                  "|---|" + "---|" * len(paths)]
        for d in result["context_differences"]:
            cells = [text_of(v).replace("|", "/") for v in d["values"]]
            lines.append(f"| {d['key']} | " + " | ".join(cells) + " |")
    else:
        lines.append("Nothing in the context: the same build on the same machine.")
    for i in result["invalid"]:
        lines += ["", f"**INVALID**, left out of the ratios: `{i['report']}`: {i['because']}"]
    for entry in result["comparisons"]:
        lines += ["", f"## `{entry['contender']}` against `{entry['baseline']}`", ""]
        if entry.get("skipped"):
            lines.append("Not compared: an invalid report.")
            continue
        lines += ["| threads | baseline median (s) | contender median (s) | ratio | "
                  f"{int(100 * CONFIDENCE)}% interval | verdict |",
                  "|---:|---:|---:|---:|---|---|"]
        for row in entry["rows"]:
            interval = ("-" if row["ci_low"] is None
                        else f"{row['ci_low']:.3f} to {row['ci_high']:.3f}")
            verdict = row["verdict"] + (" (paired)" if row["paired"] else "")
            lines.append(f"| {row['threads']} | {row['baseline_median']:.3f} | "
                         f"{row['contender_median']:.3f} | {row['ratio']:.3f} | {interval} | "
                         f"{verdict} |")
        notes = sorted({row["note"] for row in entry["rows"] if row["note"]})
        lines += [""] + [f"- {n}" for n in notes] if notes else []
    lines += ["", "The ratio is the contender's median wall time over the baseline's: below 1 "
              "is faster. The verdict comes from the interval: faster or slower where it "
              "excludes 1, no significant difference where it holds 1"
              + (f", and no practical difference where the ratio lies within "
                 f"{result['min_difference_percent']:g}% of 1 though the interval excludes 1."
                 if result["min_difference_percent"] > 0 else ".")]
    if any(row["paired"] for entry in result["comparisons"] for row in entry["rows"]):
        lines += ["", "(paired): the runs were interleaved round by round, and the ratio is the "
                  "median of the rounds' ratios. It cancels what the machine did in each round, "
                  "so it can differ from the ratio of the two medians beside it."]
    return "\n".join(lines) + "\n"


def gnuplot_script(result, png_path):
    """Each contender's ratio to the baseline, with its interval, per thread
    count, a little apart so that their bars do not overlap; a line at 1."""
    compared = [e for e in result["comparisons"] if e["rows"]]
    thread_counts = sorted({row["threads"] for e in compared for row in e["rows"]}) or [1]
    blocks, plots = [], []
    for i, entry in enumerate(compared):
        shift = 1 + 0.04 * (i - (len(compared) - 1) / 2)  # on the log axis, a fixed step
        data = "\n".join(
            f"{row['threads'] * shift:.6f} {row['ratio']:.6f} "
            f"{row['ci_low'] if row['ci_low'] is not None else row['ratio']:.6f} "
            f"{row['ci_high'] if row['ci_high'] is not None else row['ratio']:.6f}"
            for row in entry["rows"])
        blocks.append(f"$c{i} << EOD\n{data}\nEOD")
        number = result["reports"].index(entry["contender"]) + 1
        label = f"report {number}: {os.path.basename(os.path.dirname(os.path.abspath(entry['contender'])))}"
        plots.append(f"$c{i} using 1:2:3:4 with yerrorbars lw 2 pt 7 title {gnuplot_string(label)}")
    ratios = [v for e in compared for row in e["rows"]
              for v in (row["ratio"], row["ci_low"], row["ci_high"]) if v is not None]
    low, high = min(ratios + [1.0]), max(ratios + [1.0])
    margin = max(0.01, 0.1 * (high - low))
    tics = ", ".join(f'"{t}" {t}' for t in thread_counts)
    return "\n".join([
        "set terminal pngcairo size 900,600 font \",11\" noenhanced",
        f"set output '{png_path}'",
        "set title \"scenebench: wall time over the baseline's, with the "
        f"{int(100 * CONFIDENCE)}% interval\"",
        "set xlabel \"threads (OMP_NUM_THREADS)\"",
        "set ylabel \"ratio to the baseline (below 1: faster)\"",
        "set logscale x",
        f"set xtics ({tics})",
        f"set xrange [{min(thread_counts) / 1.3:.6f}:{max(thread_counts) * 1.3:.6f}]",
        f"set yrange [{low - margin:.6f}:{high + margin:.6f}]",
        "set key outside bottom center horizontal box opaque",
        "set bmargin 6",
        "set grid",
        *blocks,
        "plot " + ", \\\n     ".join(
            ["1 with lines dashtype 2 lw 1.5 lc rgb \"black\" title \"the baseline\""] + plots),
    ]) + "\n"


def write_outputs(out, result, text):
    with tempfile.TemporaryDirectory(dir=out, prefix=".plot-") as tmp:
        png = os.path.join(tmp, "comparison.png")
        run = subprocess.run(["gnuplot"], input=gnuplot_script(result, png).encode(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if run.returncode != 0 or not os.path.exists(png):
            raise ReportError("gnuplot failed: " + run.stderr.decode(errors="replace").strip())
        with open(png, "rb") as f:
            png_bytes = f.read()
    try:
        write_all_or_none(out, [("comparison.md", text.encode()),
                                ("comparison.json", (json.dumps(result, indent=2) + "\n").encode()),
                                ("comparison.png", png_bytes)])
    except OSError as error:
        raise ReportError(f"{out}: the comparison could not be written: {error.strerror}")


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
