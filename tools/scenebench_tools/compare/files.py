"""A comparison made from report files, and its files: comparison.md,
comparison.json, and comparison.png, each contender's ratio to the baseline
with its interval, per thread count."""

import json
import math
import os
import shutil
import tempfile

from scenebench_tools.compare.reading import load_report, refuse_repeats, report_validator
from scenebench_tools.compare.verdicts import CONFIDENCE, FEW_VERDICTS, compare
from scenebench_tools.core import gnuplot
from scenebench_tools.core.files import (
    ReportError, make_folders, refuse_earlier_output, remove_folders, write_all_or_none, writing)
from scenebench_tools.core.text import context_text, valid_text
from scenebench_tools.inputs.read import BadInput

FILES = ("comparison.md", "comparison.json", "comparison.png")
LEGEND_COLUMNS = 3


def text_of(value):
    return "(absent)" if value is None else context_text(value)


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
    lines += many_verdicts(result)
    if any(row["paired"] for entry in result["comparisons"] for row in entry["rows"]):
        lines += ["", "(paired): the runs were interleaved round by round, and the ratio is the "
                  "median of the rounds' ratios. It cancels what the machine did in each round, "
                  "so it can differ from the ratio of the two medians beside it."]
    return "\n".join(lines) + "\n"


def many_verdicts(result):
    """What a table of many verdicts owes its reader: how many would say
    faster or slower by chance alone were nothing different, and the
    correction that holds that chance across the table, or that it holds."""
    level = f"{int(100 * CONFIDENCE)}%"
    if result["correction"] == "holm":
        return ["", f"Holm's correction across the table's {result['verdicts']} verdicts: "
                f"faster or slower only where the Holm-adjusted p-value lies below "
                f"{1 - CONFIDENCE:g}, so that the chance of any false verdict in the whole "
                f"table is at most {1 - CONFIDENCE:g}. The intervals shown are each row's own, "
                f"at {level}: one may exclude 1 where the verdict, across the table, does not."]
    if result["verdicts"] <= FEW_VERDICTS:
        return []
    return ["", f"{result['verdicts']} verdicts at the {level} level: were nothing different, "
            f"about {result['expected_by_chance']:.1f} of them would say faster or slower by "
            "chance alone. --correction holm judges them across the table (Holm's method), "
            f"so that the chance of any false verdict is at most {1 - CONFIDENCE:g}."]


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
        folder = os.path.dirname(os.path.abspath(entry["contender"]))
        label = f"report {number}: {os.path.basename(folder)}"
        plots.append(f"$c{i} using 1:2:3:4 with yerrorbars lw 2 pt 7 title {gnuplot.label(label)}")
    ratios = [v for e in compared for row in e["rows"]
              for v in (row["ratio"], row["ci_low"], row["ci_high"]) if v is not None]
    low, high = min(ratios + [1.0]), max(ratios + [1.0])
    margin = max(0.01, 0.1 * (high - low))
    tics = ", ".join(f"'{t}' {t}" for t in map(int, thread_counts))
    # The legend below the plot, three entries a row, the picture taller by
    # its rows: it never covers the plot, however many reports.
    legend_rows = math.ceil((len(plots) + 1) / LEGEND_COLUMNS)
    return "\n".join([
        f"set terminal pngcairo size 900,{500 + 20 * legend_rows} font \",11\" noenhanced",
        f"set output {gnuplot.text(png_path)}",
        "set title \"scenebench: wall time over the baseline's, with the "
        f"{int(100 * CONFIDENCE)}% interval\"",
        "set xlabel \"threads (OMP_NUM_THREADS)\"",
        "set ylabel \"ratio to the baseline (below 1: faster)\"",
        "set logscale x",
        f"set xtics ({tics})",
        f"set xrange [{min(thread_counts) / 1.3:.6f}:{max(thread_counts) * 1.3:.6f}]",
        f"set yrange [{low - margin:.6f}:{high + margin:.6f}]",
        f"set key outside bottom center horizontal box opaque maxcols {LEGEND_COLUMNS}",
        "set grid",
        *blocks,
        "plot " + ", \\\n     ".join(
            ["1 with lines dashtype 2 lw 1.5 lc rgb \"black\" title \"the baseline\""] + plots),
    ]) + "\n"


def write_outputs(out, result, text):
    with writing(out), tempfile.TemporaryDirectory(dir=out, prefix=".plot-") as tmp:
        png = os.path.join(tmp, "comparison.png")
        gnuplot.draw(gnuplot_script(result, png))
        if not os.path.exists(png):
            raise ReportError("gnuplot drew no plot")
        with open(png, "rb") as f:
            png_bytes = f.read()
    write_all_or_none(out, [("comparison.md", text.encode()),
                            ("comparison.json",
                             (json.dumps(valid_text(result), indent=2) + "\n").encode()),
                            ("comparison.png", png_bytes)])


def compare_files(paths, min_difference, out=None, force=False, correction="none"):
    """Compares the reports at paths, the first the baseline, each given
    once; with out, also writes the comparison's files there, all or
    nothing. Returns the comparison and its Markdown table."""
    if len(paths) < 2:
        raise BadInput("needs two reports or more: a baseline and a contender")
    refuse_repeats(paths)
    try:
        import scipy  # noqa: F401
    except ImportError:
        raise ReportError("needs SciPy for the intervals: install python3-scipy")
    validate = report_validator()
    result = compare(paths, [load_report(path, validate) for path in paths], min_difference,
                     correction)
    text = markdown(result)
    if out:
        if shutil.which("gnuplot") is None:
            raise ReportError("gnuplot not found for the plot: install gnuplot-nox")
        refuse_earlier_output(out, FILES, "comparison", force)
        created = []
        try:
            make_folders(os.path.abspath(out), created)
            write_outputs(out, result, text)
        except BaseException:
            remove_folders(created)
            raise
    return result, text
