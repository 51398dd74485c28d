"""Files and folders of the tools' reports. A report is written all or nothing:
its files under temporary names first, then renamed into place; the folders
it made are removed again when it fails."""

import os
import signal
import tempfile


class ReportError(Exception):
    """A problem the user can fix; printed as one line, exit status "failed"."""


class UsageError(ReportError):
    """A bad argument, a missing input or an output in the way: one line, exit
    status "usage", as for a bad option."""


def refuse_earlier_output(folder, names, what, force):
    """Refuses a folder that holds files of an earlier output, unless force."""
    existing = [name for name in names if os.path.lexists(os.path.join(folder, name))]
    if existing and not force:
        raise UsageError(f"{folder} already holds a {what} ({', '.join(existing)}); "
                         f"pass --force to replace it")


def make_folders(path, created):
    """Creates path and any missing parents, adding each to created, deepest last."""
    missing = []
    while not os.path.isdir(path):
        if os.path.lexists(path):
            raise ReportError(f"{path} is a file, not a folder")
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    for folder in reversed(missing):
        os.mkdir(folder)
        created.append(folder)


def remove_folders(created):
    """Removes the folders make_folders created, if nothing else was put in them."""
    for folder in reversed(created):
        try:
            os.rmdir(folder)
        except OSError:
            break


def new_file_mode():
    """The permissions the user's umask gives a new file (mkstemp's are 0600)."""
    umask = os.umask(0o022)
    os.umask(umask)
    return 0o666 & ~umask


def stage_file(folder, name, data):
    """Writes data under a temporary name in folder; returns that name."""
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=f".{name}.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            os.fchmod(f.fileno(), new_file_mode())
    except BaseException:
        os.unlink(tmp)
        raise
    return tmp


def write_all_or_none(folder, files):
    """Writes every (name, data) of files into folder, or none of them: all are
    written under temporary names first, then renamed into place."""
    staged = []
    try:
        for name, data in files:
            staged.append((stage_file(folder, name, data), os.path.join(folder, name)))
    except BaseException:
        for tmp, _ in staged:
            os.unlink(tmp)
        raise
    # Renames within one folder do not fail for want of space; interrupts wait.
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        for tmp, path in staged:
            os.replace(tmp, path)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
