"""A scaling report written: its inputs checked before any run, then its files,
all or nothing, once every run has succeeded."""

import os
import shutil
import tempfile

from scenebench_tools.core import gnuplot
from scenebench_tools.report.warnings import warnings_for
from scenebench_tools.core.files import (
    ReportError, UsageError, make_folders, refuse_earlier_output, remove_folders,
    write_all_or_none, writing)
from scenebench_tools.report.render import (
    gnuplot_script, plot_title, report_json, runs_csv, summary_markdown)
from scenebench_tools.report.statistics import validity

FILES = ("runs.csv", "summary.md", "speedup.png", "report.json")


def check_inputs(args):
    """Checks what can be checked before the runs; returns the folders it created."""
    if not (os.path.isfile(args.binary) and os.access(args.binary, os.X_OK)):
        raise UsageError(f"{args.binary}: no such executable (build it first, or name it "
                         f"with --binary)")
    if shutil.which("gnuplot") is None:
        raise ReportError("gnuplot not found: install the Debian package gnuplot-nox")
    refuse_earlier_output(args.out, FILES, "report", args.force)
    created = []
    try:
        make_folders(os.path.abspath(args.out), created)
    except ReportError as error:
        remove_folders(created)
        raise ReportError(f"output folder {args.out} cannot be made: {error}")
    try:
        with writing(args.out), tempfile.NamedTemporaryFile(dir=args.out, prefix=".write-test-"):
            pass
    except ReportError:
        remove_folders(created)
        raise
    return created


def write_report(out, runs, rows, repeat, title, context, interleaved=None):
    """Writes the report's files; returns summary.md's text and why the report
    is invalid (None where it is valid). An invalid report has no plot."""
    invalid = validity(runs, context)
    warnings = [] if invalid else warnings_for(runs, [r["threads"] for r in rows], context)
    contents = {}
    if not invalid:
        with tempfile.TemporaryDirectory(dir=out, prefix=".plot-") as tmp:
            png = os.path.join(tmp, "speedup.png")
            gnuplot.draw(gnuplot_script(rows, png, plot_title(title, context)))
            if not os.path.exists(png):
                raise ReportError("gnuplot drew no plot")
            with open(png, "rb") as f:
                contents["speedup.png"] = f.read()
    summary = summary_markdown(rows, repeat, runs[0]["total"], context, invalid, warnings)
    contents["runs.csv"] = runs_csv(runs).encode()
    contents["summary.md"] = summary.encode()
    contents["report.json"] = report_json(context, runs, rows, repeat, invalid, warnings,
                                          interleaved).encode()
    write_all_or_none(out, [(name, contents[name]) for name in FILES if name in contents])
    with writing(out):
        for name in FILES:  # a replaced report's plot, which an invalid one has not
            if name not in contents and os.path.lexists(os.path.join(out, name)):
                os.unlink(os.path.join(out, name))
    return summary, invalid
