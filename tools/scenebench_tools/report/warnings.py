"""The scaling report's warnings, each with what to do about it: runs that
spread, a machine that was not quiet, more threads than a container's CPU
quota. docs/warnings.md explains each."""

import math

# Above these, the summary warns that the result may be unstable.
SPREAD_WARNING = 1.05  # the slowest run of a thread count over its fastest
BUSY_WARNING = 0.05  # stolen, or other processes', time over the run's own processor time
# Where runs spread and the runtime binds no thread, this binding is suggested.
SUGGESTED_BINDING = "OMP_PROC_BIND=close OMP_PLACES=cores"


def binds_threads(context):
    """Whether the runs' OpenMP runtime binds threads to places, as the
    companion saw it or as the settings ask."""
    settings = context.get("openmp_environment") or {}
    return (context.get("openmp_proc_bind", "false") not in ("false", "unknown")
            or any(name in settings for name in ("OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY",
                                                 "KMP_AFFINITY")))


def warnings_for(runs, thread_counts, context):
    """Where the result may be unstable, in words, with what to do about it."""
    warnings = []
    more = max(5, 2 * max(sum(1 for r in runs if r["threads"] == n) for n in thread_counts) + 1)
    quota = context.get("cpu_quota")
    for n in thread_counts:
        mine = [r for r in runs if r["threads"] == n]
        walls = [r["wall"] for r in mine]
        if isinstance(quota, (int, float)) and n > quota:
            warnings.append(f"threads={n}: more threads than the CPU quota of {quota:g} "
                            f"processors that this container allows: the runs are throttled, "
                            f"not run side by side; compare thread counts up to "
                            f"{math.ceil(quota)}")
        if len(walls) > 1 and max(walls) > SPREAD_WARNING * min(walls):
            advice = f"try --repeat {more}"
            if n > 1 and not binds_threads(context):
                advice += (f", or bind the threads to processors, for example with "
                           f"{SUGGESTED_BINDING}")
            spread = 100 * (max(walls) / min(walls) - 1)
            warnings.append(f"threads={n}: the runs spread by {spread:.0f}% "
                            f"(slowest over fastest): the result may be unstable; {advice}")
        own = sum(r["cpu_seconds"] for r in mine)
        for key, what in (("steal_seconds", "the hypervisor stole"),
                          ("other_busy_seconds", "other processes used")):
            taken = [r[key] for r in mine if r[key] is not None]
            if own > 0 and taken and sum(taken) > BUSY_WARNING * own:
                warnings.append(f"threads={n}: {what} {100 * sum(taken) / own:.0f}% as much "
                                f"processor time as the runs themselves: the machine was not "
                                f"quiet; run again when it is, or with --repeat {more}")
    return warnings
