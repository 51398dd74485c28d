"""The comparison of scaling reports: the ratios of the contenders' medians
to the baseline's at each thread count, with bootstrap intervals (SciPy) and
verdicts; and the whole comparison, as comparison.json holds it."""

import statistics

from scenebench_tools.compare.differences import comparable_context, context_differences
from scenebench_tools.inputs.read import BadInput
from scenebench_tools.inputs.validity import walls, why_invalid

SCHEMA = "scenebench-comparison/2"
MIN_RUNS = 5  # per side, or pairs, for a verdict
CONFIDENCE = 0.95


def interleaved_with(a, b):
    """Whether a and b's runs were interleaved on one machine, run k of each at
    a thread count in the same round."""
    group_a, group_b = a.get("interleaved"), b.get("interleaved")
    return bool(group_a and group_b and group_a["group"] == group_b["group"])


def compare_one(baseline, contender, threads, paired, min_difference=0.0):
    """The comparison at one thread count: medians, ratio, interval, verdict.
    A ratio within min_difference percent of 1 is no practical difference."""
    import numpy
    from scipy import stats

    b, c = walls(baseline)[threads], walls(contender)[threads]
    row = {"threads": threads, "baseline_median": statistics.median(b),
           "contender_median": statistics.median(c), "runs": [len(b), len(c)],
           "paired": paired and len(b) == len(c)}
    row["ratio"] = row["contender_median"] / row["baseline_median"]
    row["ci_low"] = row["ci_high"] = None
    if min(len(b), len(c)) < MIN_RUNS:
        row["verdict"] = "too few runs"
        row["note"] = (f"too few runs for a verdict ({len(b)} and {len(c)}): at least "
                       f"{MIN_RUNS} of each are needed (--repeat {MIN_RUNS})")
        return row
    rng = numpy.random.default_rng(20261223)  # the same interval for the same reports
    if row["paired"]:
        # Round by round: each ratio cancels what the machine did in that round.
        ratios = numpy.array(c) / numpy.array(b)
        row["ratio"] = float(numpy.median(ratios))
        if numpy.ptp(ratios) == 0:
            low = high = row["ratio"]
        else:
            result = stats.bootstrap((ratios,), numpy.median, confidence_level=CONFIDENCE,
                                     method="percentile", random_state=rng)
            low, high = result.confidence_interval
    else:
        def ratio_of_medians(x, y, axis):
            return numpy.median(y, axis=axis) / numpy.median(x, axis=axis)

        if numpy.ptp(b) == 0 and numpy.ptp(c) == 0:
            low = high = row["ratio"]
        else:
            result = stats.bootstrap((numpy.array(b), numpy.array(c)), ratio_of_medians,
                                     confidence_level=CONFIDENCE, method="percentile",
                                     vectorized=True, random_state=rng)
            low, high = result.confidence_interval
    row["ci_low"], row["ci_high"] = float(low), float(high)
    if low <= 1.0 <= high:
        row["verdict"] = "no significant difference"
    elif min_difference > 0 and abs(row["ratio"] - 1.0) <= min_difference / 100:
        row["verdict"] = "no practical difference"
    else:
        row["verdict"] = "faster" if high < 1.0 else "slower"
    row["note"] = None
    return row


def compare(paths, reports, min_difference=0.0):
    """The whole comparison, as comparison.json holds it."""
    invalid = [{"report": p, "because": why_invalid(r)} for p, r in zip(paths, reports)
               if why_invalid(r)]
    invalid_paths = {i["report"] for i in invalid}
    baseline_path, baseline = paths[0], reports[0]
    comparisons = []
    for path, report in zip(paths[1:], reports[1:]):
        entry = {"baseline": baseline_path, "contender": path, "rows": []}
        if baseline_path in invalid_paths or path in invalid_paths:
            entry["skipped"] = "invalid report"
        else:
            common = sorted(set(walls(baseline)) & set(walls(report)))
            if not common:
                raise BadInput(f"{path}: no thread count in common with {baseline_path}")
            paired = interleaved_with(baseline, report)
            entry["rows"] = [compare_one(baseline, report, t, paired, min_difference)
                             for t in common]
        comparisons.append(entry)
    contexts = [comparable_context(r) for r in reports]
    return {
        "schema": SCHEMA,
        "confidence_level": CONFIDENCE,
        "min_runs": MIN_RUNS,
        "min_difference_percent": min_difference,
        "reports": paths,
        "context_differences": [{"key": k, "values": [c.get(k) for c in contexts]}
                                for k in context_differences(contexts)],
        "invalid": invalid,
        "comparisons": comparisons,
    }
