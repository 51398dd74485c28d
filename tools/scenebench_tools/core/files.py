"""Files and folders of the tools' reports. A report is written all or nothing:
its files under temporary names first, then renamed into place; the folders
it made are removed again when it fails. Whatever a file's name points at,
it is written as the C++ programs write theirs: a symbolic link through to
its target, which is replaced the same way; a device, FIFO or socket
directly, never replaced."""

import contextlib
import os
import signal
import stat
import tempfile

from scenebench_tools.core.text import printable

MOST_LINKS = 40  # as the kernel follows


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


@contextlib.contextmanager
def writing(path):
    """An OSError while the output at path is written, as a ReportError that
    names path and the system's reason: "PATH: cannot be written: Read-only
    file system"."""
    try:
        yield
    except OSError as error:
        raise ReportError(f"{printable(path)}: cannot be written: "
                          f"{error.strerror or error}") from error


def output_target(path):
    """Where data for path goes: ("replace", the file to make or replace,
    its symbolic links followed, whether or not it exists) or ("direct",
    path) for a device, FIFO or socket. An OSError where it cannot be
    written: a folder, links that loop."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and stat.S_ISDIR(mode):
        raise IsADirectoryError(21, "Is a directory", path)
    if mode is not None and not stat.S_ISREG(mode):
        return "direct", path
    for _ in range(MOST_LINKS):
        if not os.path.islink(path):
            return "replace", path
        target = os.readlink(path)
        path = target if os.path.isabs(target) else os.path.join(os.path.dirname(path), target)
    raise OSError(40, "Too many levels of symbolic links", path)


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
        with writing(folder):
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
    written under temporary names beside their targets first, then renamed
    into place; a device, FIFO or socket among them is written last, directly.
    A failure is a ReportError that names folder and the system's reason."""
    with writing(folder):
        staged, direct = [], []
        try:
            for name, data in files:
                kind, target = output_target(os.path.join(folder, name))
                if kind == "direct":
                    direct.append((target, data))
                    continue
                staged.append((stage_file(os.path.dirname(target) or ".",
                                          os.path.basename(target), data), target))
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
        for path, data in direct:
            with open(path, "wb") as f:
                f.write(data)


def write_output(path, data, force):
    """Writes data (bytes) to the one file path names, as an output of its
    own: a new or regular file whole or not at all (beside it, renamed),
    an existing one only with force (a UsageError otherwise); a symbolic
    link through to its target; a device, FIFO or socket directly. A failure
    is a ReportError that names path and the system's reason."""
    with writing(path):
        kind, target = output_target(path)
        if kind == "direct":
            with open(target, "wb") as f:
                f.write(data)
            return
        if os.path.exists(target) and not force:
            raise UsageError(f"{printable(path)}: exists; --force replaces it")
        tmp = stage_file(os.path.dirname(target) or ".", os.path.basename(target), data)
        try:
            if os.path.exists(target):
                os.chmod(tmp, stat.S_IMODE(os.stat(target).st_mode))
            os.replace(tmp, target)
        except BaseException:
            os.unlink(tmp)
            raise


def read_token(path):
    """The token in the first line of the file at path (a results server's,
    as scenebench-server token add prints it); UsageError where there is none."""
    if not path:
        raise UsageError("no token: give --token-file F, or set SCENEBENCH_TOKEN_FILE")
    try:
        with open(path, encoding="utf-8") as f:
            token = f.readline().strip()
    except (OSError, UnicodeDecodeError) as error:
        raise UsageError(f"{path}: cannot be read: {getattr(error, 'strerror', None) or error}")
    if not token:
        raise UsageError(f"{path}: holds no token")
    return token
