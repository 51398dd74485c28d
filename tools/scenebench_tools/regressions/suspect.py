"""Whether the newest point of a series of timings lies outside what the
WINDOW points before it predict: a t prediction interval on log(time), its
false-alarm rate shared among the thread counts of its report."""

import math
import statistics

from scenebench_tools.regressions.timings import logs_of

WINDOW = 30  # earlier points a suspect point is judged against, at most
MIN_EARLIER = 5  # earlier points below which a suspect point gets no verdict
SUSPECT_RATE = 0.01  # false alarms per report, shared among its thread counts


def suspect(times, thread_counts=1, min_difference=0.0):
    """Whether the newest of times lies outside what the WINDOW points before
    it predict: a t prediction interval on log(time) at the false-alarm rate
    SUSPECT_RATE / thread_counts, and beyond the floor. None, with the reason,
    where too few points come before it; NotATime for a value that cannot
    be a time."""
    from scipy import stats
    logs = logs_of(times)
    earlier = [float(v) for v in logs[-WINDOW - 1:-1]]
    if len(earlier) < MIN_EARLIER:
        return {"verdict": None, "because": f"{len(earlier)} earlier point(s), under "
                f"{MIN_EARLIER}: no verdict"}
    n = len(earlier)
    mean, spread = statistics.fmean(earlier), statistics.stdev(earlier)
    rate = SUSPECT_RATE / thread_counts
    half = stats.t.ppf(1 - rate / 2, n - 1) * spread * math.sqrt(1 + 1 / n)
    newest = float(logs[-1])
    ratio = math.exp(newest - mean)
    outside = abs(newest - mean) > half and abs(ratio - 1) * 100 > min_difference
    return {"verdict": ("slower" if ratio > 1 else "faster") if outside else "usual",
            "ratio": ratio, "low": math.exp(mean - half), "high": math.exp(mean + half),
            "because": None}
