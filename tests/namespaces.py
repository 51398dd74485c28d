"""Commands run in namespaces of their own, so that a test meets a full or
read-only file system, or a host name of any bytes, without touching the
machine's disks, devices or name: a small tmpfs mounted at a folder of the
test's, in a mount namespace that ends with the command; a host name set in
a UTS namespace of the command's own."""

import subprocess

# What each kind of file system is made with at the folder given as $1.
FILE_SYSTEMS = {
    # Filled by a file of its own until no byte is left.
    "full": ('mount -t tmpfs -o size=64k,mode=0777 tmpfs "$1" && '
             '{ yes > "$1/filler" 2>/dev/null || true; }'),
    "read-only": 'mount -t tmpfs -o size=64k tmpfs "$1" && mount -o remount,ro "$1"',
}

# Sets the host name from its escaped form (Python's \\xNN, \\n) and runs the
# rest of the command line.
WITH_HOST_NAME = (
    "import os, socket, sys\n"
    "socket.sethostname(sys.argv[1].encode('latin-1').decode('unicode_escape')"
    ".encode('latin-1'))\n"
    "os.execvp(sys.argv[2], sys.argv[2:])\n")


def on_file_system(kind, folder, command):
    """command run with a tmpfs of kind mounted at folder, seen by it alone."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            FILE_SYSTEMS[kind] + ' && shift && exec "$@"', "sh", folder, *command]


def with_host_name(escaped, command):
    """command run under the host name that escaped spells (b"h\\xffn" as
    "h\\\\xffn"), in a UTS namespace of its own."""
    return ["unshare", "--uts", "/usr/bin/python3", "-c", WITH_HOST_NAME, escaped, *command]


def missing():
    """Why no such namespace can be made here ("" where it can): they need
    root, or a kernel that lets other users make them."""
    try:
        result = subprocess.run(on_file_system("read-only", "/mnt", ["true"]),
                                capture_output=True, text=True, timeout=30)
        if result.returncode == 0:
            result = subprocess.run(with_host_name("x", ["true"]), capture_output=True, text=True,
                                    timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"unshare: {error}"
    return "" if result.returncode == 0 else f"unshare: {result.stderr.strip()}"
