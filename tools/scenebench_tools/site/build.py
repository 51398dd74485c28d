"""The results site, written all or nothing: built in a temporary folder
beside --out, then renamed into place; a site already there is replaced only
with --force, and a folder that holds anything else is left alone."""

import csv
import io
import os
import shutil
import signal
import tempfile

from scenebench_tools.core.files import (ReportError, UsageError, make_folders, new_file_mode,
                                         remove_folders, writing)
from scenebench_tools.inputs.read import read_inputs
from scenebench_tools.site import charts as site_charts, model as site_data, page as site_page
from scenebench_tools.site import tables as site_tables


def refuse_output(out, force):
    """Refuses an --out in the way: a file, a site without --force, a folder
    that holds anything but a site."""
    if not os.path.lexists(out):
        return
    if not os.path.isdir(out) or os.path.islink(out):
        raise UsageError(f"{out} is not a folder")
    names = os.listdir(out)
    if not names:
        return
    if site_page.MARKER not in names:
        raise UsageError(f"{out} holds files that are not a site; choose another folder")
    if not force:
        raise UsageError(f"{out} already holds a site; pass --force to replace it")


def write_text(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.chmod(path, new_file_mode())


def copy_data(folder, site):
    """Each input, and a report's files beside it, copied into data/ANCHOR/,
    so that the site's links hold wherever the folder is copied. A file
    beside a report that is a symbolic link is left out: it may point at
    anything of the machine that builds the site."""
    for item in site["machines"] + site["comparisons"] + site["fleets"]:
        target = os.path.join(folder, item["data"])
        os.makedirs(target)
        for number, (source, name) in enumerate(item["files"]):
            if number > 0 and os.path.islink(source):
                continue
            shutil.copyfile(source, os.path.join(target, name))


# What a spreadsheet takes for the start of a formula in a cell it opens.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def inert(text):
    """A text cell that no spreadsheet runs: one that starts as a formula
    would is prefixed with a single quote, as OWASP's guidance on CSV
    injection says; the placeholder "-" and text that is a plain number are
    kept, so that numbers stay numbers."""
    if not text.startswith(FORMULA_STARTS) or text == "-":
        return text
    try:
        float(text)
        return text
    except ValueError:
        return "'" + text


def csv_text(t):
    """A table as CSV: its numbers unrounded, its notes after their text,
    every text cell inert."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([inert(h) for h in t["head"]])
    for r in t["rows"]:
        writer.writerow([inert(c["text"] + (f": {c['note']}" if c["note"] else ""))
                         if c["value"] is None else c["value"] for c in r["cells"]])
    return out.getvalue()


def write_tables(folder, tables):
    os.mkdir(os.path.join(folder, "tables"))
    for entry in tables.values():
        for t in entry if isinstance(entry, list) else [entry]:
            write_text(folder, t["csv"], csv_text(t))


def build_into(folder, inputs, title, min_difference):
    """Writes the site of inputs into folder: the model first, then its data,
    tables, charts and page, each drawn from the model."""
    site = site_data.model(inputs, title, min_difference)
    tables = site_tables.all_tables(site)
    copy_data(folder, site)
    write_tables(folder, tables)
    charts = site_charts.draw_all(site, folder)
    write_text(folder, "index.html", site_page.page(site, tables, charts))
    write_text(folder, site_page.MARKER, "written by scenebench-site\n")


def build_site(paths, out, title, force, min_difference=0.0):
    """Reads every input, then writes the site; returns the inputs read."""
    refuse_output(out, force)
    inputs = read_inputs(paths)
    if shutil.which("gnuplot") is None:
        raise ReportError("gnuplot not found: install the Debian package gnuplot-nox")
    site_page.environment()  # Jinja2 is there, before anything is written
    try:
        import scipy  # noqa: F401 (only whether it is there)
    except ImportError:
        raise ReportError("needs SciPy for the regressions: install python3-scipy")
    created = []
    make_folders(os.path.dirname(os.path.abspath(out)), created)
    with writing(out):
        work = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(out)), prefix=".site-")
    old = None
    try:
        umask = os.umask(0o022)
        os.umask(umask)
        os.chmod(work, 0o777 & ~umask)  # as a folder made with mkdir would be
        with writing(out):
            build_into(work, inputs, title, min_difference)
        # Renames do not fail for want of space; interrupts wait for them.
        previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        try:
            with writing(out):
                if os.path.lexists(out):
                    old = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(out)),
                                           prefix=".site-old-")
                    os.replace(out, os.path.join(old, "site"))
                os.replace(work, out)
            work = None
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, previous)
    except BaseException:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
            work = None
        remove_folders(created)
        raise
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
        if old is not None:
            shutil.rmtree(old, ignore_errors=True)
    return inputs
