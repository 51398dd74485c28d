"""The results site, written all or nothing: built in a temporary folder
beside --out, then renamed into place; a site already there is replaced only
with --force, and a folder that holds anything else is left alone."""

import os
import shutil
import signal
import tempfile

from scenebench_tools import site_charts, site_data, site_page
from scenebench_tools.files import (ReportError, UsageError, make_folders, new_file_mode,
                                    remove_folders)
from scenebench_tools.site_inputs import read_inputs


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
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, new_file_mode())


def build_into(folder, inputs, title, out):
    """Writes the site of inputs into folder, which becomes out."""
    machines = site_data.machines(inputs)
    ordered, shown = site_data.side_by_side(machines)
    histories = site_data.histories(machines)
    os.mkdir(os.path.join(folder, "charts"))
    charts, scripts = {}, []

    def chart(key, name, script_of):
        charts[key] = f"charts/{name}"
        scripts.append(script_of(os.path.join(folder, "charts", name)))

    if shown:
        chart("side_by_side", "side-by-side.svg",
              lambda path: site_charts.side_by_side(shown, path))
    for i, r in enumerate(machines):
        if r["invalid"] is None:
            chart(("report", i), f"report-{i + 1}.svg",
                  lambda path, r=r: site_charts.scaling(r, path))
    for n, (host, reports) in enumerate(histories.items()):
        chart(("history", host), f"history-{n + 1}.svg",
              lambda path, host=host, reports=reports: site_charts.history(host, reports, path))
    site_charts.draw(scripts)
    for name in os.listdir(os.path.join(folder, "charts")):
        os.chmod(os.path.join(folder, "charts", name), new_file_mode())
    write_text(folder, "index.html",
               site_page.page(title, machines, ordered, shown, charts, histories,
                              site_data.comparisons(inputs), site_data.fleets(inputs), out))
    write_text(folder, site_page.MARKER, "written by scenebench-site\n")


def build_site(paths, out, title, force):
    """Reads every input, then writes the site; returns the inputs read."""
    refuse_output(out, force)
    inputs = read_inputs(paths)
    if shutil.which("gnuplot") is None:
        raise ReportError("gnuplot not found: install the Debian package gnuplot-nox")
    created = []
    make_folders(os.path.dirname(os.path.abspath(out)), created)
    work = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(out)), prefix=".site-")
    old = None
    try:
        umask = os.umask(0o022)
        os.umask(umask)
        os.chmod(work, 0o777 & ~umask)  # as a folder made with mkdir would be
        build_into(work, inputs, title, out)
        # Renames do not fail for want of space; interrupts wait for them.
        previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        try:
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
