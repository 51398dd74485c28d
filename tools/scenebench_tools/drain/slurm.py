"""What Slurm says of its nodes (sinfo), and the one change made to a node at
a time (scontrol). Every argument is passed as a word of its own, never
through a shell."""

import shutil
import subprocess
from typing import NamedTuple

from scenebench_tools.core.files import ReportError

# Node states (sinfo's %T, lower case) that take jobs: a node in one of them
# may be drained.
IN_SERVICE = {"idle", "mixed", "allocated", "completing", "planned"}
# States that hold no jobs for now: ours to resume where the reason is ours.
DRAINED = {"drained", "draining", "drain"}
TIMEOUT_SECONDS = 60


class SlurmNode(NamedTuple):
    name: str       # its NodeName
    host: str       # its NodeHostname
    state: str      # sinfo's %T: "idle", "drained", "down", ...
    reason: str     # "" where it has none

    @property
    def in_service(self):
        return self.state.rstrip("*~#!%$@^-") in IN_SERVICE

    @property
    def drained(self):
        return self.state.rstrip("*~#!%$@^-") in DRAINED


def needed(program):
    path = shutil.which(program)
    if path is None:
        raise ReportError(f"needs Slurm's {program} on PATH (Debian: slurm-client)")
    return path


def run(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace",
                                timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        raise ReportError(f"{command[0]} did not answer within {TIMEOUT_SECONDS} s")
    return result


def nodes(names=None):
    """Slurm's nodes (those named, where given) by NodeName; ReportError where
    Slurm cannot be asked."""
    command = [needed("sinfo"), "--noheader", "--Node", "--format=%N|%n|%T|%E"]
    if names:
        command.append("--nodes=" + ",".join(names))
    result = run(command)
    if result.returncode != 0:
        raise ReportError(f"sinfo failed: {result.stderr.strip() or result.returncode}")
    found = {}
    for line in result.stdout.splitlines():
        fields = line.split("|", 3)
        if len(fields) == 4:
            name, host, state, reason = fields
            found[name] = SlurmNode(name, host, state.lower(),
                                    "" if reason == "none" else reason)
    return found


def by_host(slurm_nodes):
    """Each Slurm node under its NodeName, its NodeHostname and their short
    forms: the name a fleet report gives a node is its host's."""
    names = {}
    for node in slurm_nodes.values():
        for key in (node.host, node.host.split(".")[0], node.name.split(".")[0], node.name):
            names.setdefault(key, node)
    return names


def drain(name, reason):
    return update(name, ["State=DRAIN", f"Reason={reason}"])


def resume(name):
    return update(name, ["State=RESUME"])


def update(name, settings):
    """scontrol update of one node; ReportError with scontrol's own words
    where it fails."""
    result = run([needed("scontrol"), "update", f"NodeName={name}", *settings])
    if result.returncode != 0:
        raise ReportError(f"scontrol update NodeName={name} failed: "
                          f"{result.stderr.strip() or result.stdout.strip() or result.returncode}")
