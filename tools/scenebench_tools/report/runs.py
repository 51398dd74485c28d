"""The benchmark's runs, as the scaling report and the build matrix make them:
each timed from outside with a monotonic clock, in the caller's environment
but for OMP_NUM_THREADS, with how quiet the machine was meanwhile (the
processor time stolen by the hypervisor and used by other processes, the load
average before it); and the context of the build that ran, from its own
companion."""

import json
import math
import os
import re
import resource
import subprocess
import sys
import time

from scenebench_tools.core.cli import STATUS, parse_count
from scenebench_tools.core.facts import load_facts
from scenebench_tools.core.files import ReportError, UsageError

REPORT = re.compile(load_facts()["report_pattern"])
BUILD_MARKER = re.compile(rb"scenebench-build-id:([0-9a-f]{40})")


def usable_processors(context):
    """The processors the runs may use: the context's usable_processors, as
    the companion found them in the same environment (the affinity mask, or
    the places where the runtime binds threads; this process's affinity mask
    where the context has none), and no more than a container's CPU quota
    rounded up, since threads beyond it are throttled, not run."""
    processors = context.get("usable_processors")
    if not isinstance(processors, int) or processors < 1:
        processors = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
                      else os.cpu_count() or 1)
    quota = context.get("cpu_quota")
    if isinstance(quota, (int, float)) and quota > 0:
        processors = min(processors, math.ceil(quota))
    return processors


def default_thread_counts(processors):
    counts, n = [], 1
    while n < processors:
        counts.append(n)
        n *= 2
    return counts + [processors]


def parse_thread_counts(text):
    counts = [parse_count(item.strip(), 1, "thread count") for item in text.split(",")]
    return sorted(set(counts))


def run_environment(env_extra=None):
    """The caller's environment, OpenMP settings and all, but OMP_NUM_THREADS,
    which each run sets for itself."""
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    env.update(env_extra or {})
    return env


def companion_of(binary):
    """The binary's own scenebench-info: beside the binary itself, wherever
    a link to it stands."""
    companion = os.path.join(os.path.dirname(os.path.realpath(binary)), "scenebench-info")
    if not (os.path.isfile(companion) and os.access(companion, os.X_OK)):
        raise ReportError(f"{companion}: not found; scenebench-info is built and installed "
                          f"beside scenebench and says which build and kernel ran")
    return companion


def check_thread_counts(binary, counts):
    """Refuses (UsageError) the largest of counts where its team cannot run
    here, as the binary's companion judges it before any run: a count the
    runtimes do not take, or more threads than the runtime's and the
    system's limits let start (the OpenMP thread limit, the kernel's, the
    control group's, the stack's), the limit named. One question, however
    large the count."""
    top = max(counts)
    env = run_environment({"OMP_NUM_THREADS": str(top)})
    result = subprocess.run([companion_of(binary), "--json"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, errors="replace", env=env,
                            timeout=120)
    if result.returncode == STATUS["bad_openmp_environment"]:
        said = result.stderr.strip().splitlines()[-1] if result.stderr.strip() else ""
        reason = said.split(": ", 1)[-1].split("; set ")[0]  # its advice is for the variable
        raise UsageError(f"--threads {top} cannot run here: {reason}")


def build_context(binary, env_extra=None):
    """The context that the binary's own companion gives, checked to be its own,
    in the environment the runs will have (env_extra added)."""
    companion = companion_of(binary)
    result = subprocess.run([companion, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=run_environment(env_extra))
    try:
        context = json.loads(result.stdout) if result.returncode == 0 else None
    except ValueError:
        context = None
    if not isinstance(context, dict) or not isinstance(context.get("build_id"), str):
        raise ReportError(f"{companion} --json gave no context (exit status {result.returncode})")
    with open(binary, "rb") as f:
        marker = BUILD_MARKER.search(f.read())
    if marker is None:
        raise ReportError(f"{binary}: carries no build id; is it scenebench?")
    if marker[1].decode() != context["build_id"]:
        raise ReportError(f"{companion} describes build {context['build_id']}, but {binary} is "
                          f"build {marker[1].decode()}: use the scenebench-info of the same build")
    return context


def processor_times():
    """Busy and stolen processor seconds of the whole machine so far (Linux's
    /proc/stat), or None where it cannot be read."""
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
        ticks = os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError):
        return None
    if not fields or fields[0] != "cpu":
        return None
    user, nice, system, _idle, _iowait, irq, softirq, steal = ([int(v) for v in fields[1:9]]
                                                               + [0] * 8)[:8]
    return {"busy": (user + nice + system + irq + softirq) / ticks, "steal": steal / ticks}


def children_processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(binary, threads, env_extra=None):
    """One timed run: its exit status, wall seconds, total (None if it printed
    no report), the result, and how quiet the machine was meanwhile."""
    env = run_environment(env_extra)
    env["OMP_NUM_THREADS"] = str(threads)
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else None
    before, own_before = processor_times(), children_processor_seconds()
    start = time.monotonic()
    result = subprocess.run([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after, own = processor_times(), children_processor_seconds() - own_before
    quiet = {"cpu_seconds": own, "load_average": load, "steal_seconds": None,
             "other_busy_seconds": None}
    if before and after:
        quiet["steal_seconds"] = after["steal"] - before["steal"]
        quiet["other_busy_seconds"] = max(0.0, after["busy"] - before["busy"] - own)
    match = REPORT.fullmatch(result.stdout.decode(errors="replace"))
    return result.returncode, wall, int(match[2]) if match else None, result, quiet


def checked_run(binary, threads, repetition, env_extra=None, first=None):
    """One run as a report records it; stops the report where the run fails or
    prints another total than first, the report's first run."""
    status, wall, total, result, quiet = run_once(binary, threads, env_extra)
    name = f"threads={threads} repetition={repetition}"
    if status != 0:
        raise ReportError(f"run {name} exited with status {status}")
    if total is None:
        raise ReportError(f"run {name} printed no report: {result.stdout[:200]!r}")
    if first is not None and total != first["total"]:
        raise ReportError(f"run {name} printed total {total}, but run "
                          f"threads={first['threads']} repetition=1 printed {first['total']}")
    return {"threads": threads, "repetition": repetition, "wall": wall, "total": total, **quiet}


def measure(binary, thread_counts, repeat, warmup=0):
    runs = []
    total_runs = len(thread_counts) * repeat
    for threads in thread_counts:
        for round_ in range(1, warmup + 1):  # unrecorded, and not checked beyond running
            run_once(binary, threads)
            print(f"[warm-up {round_}/{warmup}] threads={threads}", file=sys.stderr, flush=True)
        for repetition in range(1, repeat + 1):
            runs.append(checked_run(binary, threads, repetition, first=runs[0] if runs else None))
            print(f"[{len(runs)}/{total_runs}] threads={threads} repetition={repetition}: "
                  f"{runs[-1]['wall']:.3f} s, total {runs[-1]['total']}", file=sys.stderr,
                  flush=True)
    return runs
