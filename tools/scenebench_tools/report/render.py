"""A scaling report's files as text: runs.csv, summary.md, report.json, and the
gnuplot script of speedup.png."""

import csv
import io
import json

from scenebench_tools.core.facts import report_schema_ids
from scenebench_tools.report.statistics import PASS_COUNT, static_bound_rows
from scenebench_tools.core import gnuplot
from scenebench_tools.core.text import context_text, valid_text

SCHEMA = report_schema_ids()[-1]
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
            f"{context.get('kernel', 'unknown')} kernel, "
            f"{context.get('compiler', 'unknown compiler')}")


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
    return json.dumps(valid_text(report), indent=2) + "\n"


def gnuplot_script(rows, png_path, title):
    top = max(r["threads"] for r in rows)
    measured = "\n".join(f"{r['threads']} {r['speedup']:.6f} {r['speedup_low']:.6f} "
                         f"{r['speedup_high']:.6f}" for r in rows)
    bound = static_bound_rows(top)
    return f"""
set terminal pngcairo size 900,600 font ",11" noenhanced
set output {gnuplot.text(png_path)}
set title {gnuplot.text(title)}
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
