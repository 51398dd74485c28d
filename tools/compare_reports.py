#!/usr/bin/env python3
"""Comparison of scaling reports: is one machine, compiler or runtime faster?

Reads two or more report.json files of the scaling report (or of the build
matrix); the first is the baseline. For every thread count that a contender
shares with the baseline it gives both medians, the ratio of the contender's
median wall time to the baseline's with a 95% confidence interval (SciPy's
bootstrap), and a verdict from the interval: faster (the interval lies below
1), slower (above 1), or no significant difference. Runs of two reports that
were interleaved on one machine (the build matrix) are compared pair by pair,
which cancels the machine's drift. With fewer than MIN_RUNS runs on either
side there is no verdict, and it says how many are needed. First of all it
lists the context keys whose values differ between the reports: what was
compared. An invalid report (a wrong total, or missing runs) is named and
left out of the ratios.

Writes a Markdown table on standard output, and with --out DIR also
comparison.md, comparison.json (in the schema docs/comparison.schema.json)
and comparison.png, wall time against threads with every report on it.
Needs Python 3, SciPy (Debian: python3-scipy) and gnuplot (gnuplot-nox) for
the plot; with jsonschema (python3-jsonschema) it checks every report against
its schema.

Exit status: 0; 1 when the output cannot be written; 2 for bad arguments or
a file that is not a report of this schema (one line names it, and nothing
is written); 3 when a report is invalid (the others are still compared).

  tools/compare_reports.py BASELINE.json CONTENDER.json [...] [--out DIR] [--force]
"""

import argparse
import json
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
    HelpFormatter, Interrupted, ReportError, gnuplot_string, interrupted_status, make_folders,
    raise_interrupted, refuse_earlier_output, remove_folders, write_all_or_none)

REPORT_SCHEMA = "scenebench-scaling-report/2"
SCHEMA = "scenebench-comparison/1"
FILES = ("comparison.md", "comparison.json", "comparison.png")
MIN_RUNS = 5  # per side, or pairs, for a verdict
CONFIDENCE = 0.95
EXIT_BAD_INPUT = 2
EXIT_INVALID = 3
# Listed first among the context's differences: what people compare.
FIRST_KEYS = ("processor", "kernel", "compiler", "openmp_runtime", "compile_flags", "march",
              "build_type", "maths_libraries", "c_library", "host_name", "kernel_release",
              "logical_processors", "usable_processors")
LAST_KEYS = ("date_utc",)


class BadInput(Exception):
    """A file that cannot be compared; one line, exit status 2."""


def schema_file(name):
    """A schema from docs/ in the source tree, or share/scenebench once installed."""
    for folder in (os.path.join(HERE, "..", "docs"), SHARED):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    return None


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
    if report["schema"] != REPORT_SCHEMA:
        raise BadInput(f"{path}: schema {report['schema']!r}, not {REPORT_SCHEMA!r}")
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
    if not report["valid"]:
        return report["invalid_because"] or "its total is wrong"
    missing = [t for t, w in walls(report).items() if len(w) < report["repeat"]]
    if missing or not report["runs"]:
        return f"missing runs at {', '.join(map(str, missing)) or 'every'} thread count(s)"
    return None


def interleaved_with(a, b):
    """Whether a and b's runs were interleaved on one machine, run k of each at
    a thread count in the same round."""
    group_a, group_b = a.get("interleaved"), b.get("interleaved")
    return bool(group_a and group_b and group_a["group"] == group_b["group"])


def compare_one(baseline, contender, threads, paired):
    """The comparison at one thread count: medians, ratio, interval, verdict."""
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
    if high < 1.0:
        row["verdict"] = "faster"
    elif low > 1.0:
        row["verdict"] = "slower"
    else:
        row["verdict"] = "no significant difference"
    row["note"] = None
    return row


def context_differences(reports):
    """The context keys whose values differ between the reports, what people
    compare first, the date last."""
    keys = []
    for report in reports:
        keys += [k for k in report["context"] if k not in keys]
    differing = [k for k in keys
                 if len({json.dumps(r["context"].get(k)) for r in reports}) > 1]
    first = [k for k in FIRST_KEYS if k in differing]
    last = [k for k in LAST_KEYS if k in differing]
    return first + [k for k in differing if k not in first and k not in last] + last


def text_of(value):
    if value is None:
        return "(absent)"
    return ", ".join(value) if isinstance(value, list) else str(value)


def compare(paths, reports):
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
            entry["rows"] = [compare_one(baseline, report, t, paired) for t in common]
        comparisons.append(entry)
    differing = context_differences(reports)
    return {
        "schema": SCHEMA,
        "confidence_level": CONFIDENCE,
        "min_runs": MIN_RUNS,
        "reports": paths,
        "context_differences": [{"key": k, "values": [r["context"].get(k) for r in reports]}
                                for k in differing],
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
              "excludes 1, no significant difference where it holds 1."]
    return "\n".join(lines) + "\n"


def gnuplot_script(paths, reports, png_path):
    blocks, plots = [], []
    for i, (path, report) in enumerate(zip(paths, reports)):
        data = "\n".join(f"{t} {statistics.median(w):.6f} {min(w):.6f} {max(w):.6f}"
                         for t, w in sorted(walls(report).items()))
        blocks.append(f"$r{i} << EOD\n{data}\nEOD")
        label = f"{i + 1}: {report['context'].get('kernel', '?')}, " \
                f"{report['context'].get('compiler', '?')}, {os.path.basename(os.path.dirname(os.path.abspath(path)))}"
        plots.append(f"$r{i} using 1:2:3:4 with yerrorlines lw 2 pt 7 title {gnuplot_string(label)}")
    return "\n".join([
        "set terminal pngcairo size 900,600 font \",11\" noenhanced",
        f"set output '{png_path}'",
        "set title \"scenebench: median wall time against threads (min-max spread)\"",
        "set xlabel \"threads (OMP_NUM_THREADS)\"",
        "set ylabel \"wall time (s)\"",
        "set logscale xy",
        f"set xrange [0.8:{1.25 * max(max(walls(r)) for r in reports)}]",
        "set key right top box opaque",
        "set grid",
        *blocks,
        "plot " + ", \\\n     ".join(plots),
    ]) + "\n"


def write_outputs(out, result, paths, reports, text):
    with tempfile.TemporaryDirectory(dir=out, prefix=".plot-") as tmp:
        png = os.path.join(tmp, "comparison.png")
        run = subprocess.run(["gnuplot"], input=gnuplot_script(paths, reports, png).encode(),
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
    parser.add_argument("reports", nargs="+", metavar="REPORT",
                        help="report.json files; the first is the baseline")
    parser.add_argument("--out", help="also write comparison.md, .json and .png here")
    parser.add_argument("--force", action="store_true",
                        help="replace a comparison already in the output folder")
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, raise_interrupted)
    try:
        if len(args.reports) < 2:
            raise BadInput("needs two reports or more: a baseline and a contender")
        try:
            import scipy  # noqa: F401
        except ImportError:
            raise BadInput("needs SciPy for the intervals: install python3-scipy")
        validate = report_validator()
        reports = [load_report(path, validate) for path in args.reports]
        result = compare(args.reports, reports)
        text = markdown(result)
        if args.out:
            if shutil.which("gnuplot") is None:
                raise BadInput("gnuplot not found for the plot: install gnuplot-nox")
            refuse_earlier_output(args.out, FILES, "comparison", args.force)
            created = []
            try:
                make_folders(os.path.abspath(args.out), created)
                write_outputs(args.out, result, args.reports, reports, text)
            except BaseException:
                remove_folders(created)
                raise
    except BadInput as error:
        print(f"scenebench-compare: {error}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except ReportError as error:
        print(f"scenebench-compare: {error}", file=sys.stderr)
        return 1
    except (KeyboardInterrupt, Interrupted) as interrupt:
        return interrupted_status("scenebench-compare", interrupt, "nothing written")
    print(text, end="")
    for i in result["invalid"]:
        print(f"scenebench-compare: INVALID: {i['report']}: {i['because']}", file=sys.stderr)
    return EXIT_INVALID if result["invalid"] else 0


if __name__ == "__main__":
    sys.exit(main())
