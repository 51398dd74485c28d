"""The comparison of scaling reports: the ratios of the contenders' medians
to the baseline's at each thread count, with bootstrap intervals (SciPy) and
verdicts; and the whole comparison, as comparison.json holds it."""

import statistics

from scenebench_tools.compare.differences import comparable_context, context_differences
from scenebench_tools.inputs.read import BadInput
from scenebench_tools.inputs.validity import walls, why_invalid

SCHEMA = "scenebench-comparison/3"
MIN_RUNS = 5  # per side, or pairs, for a verdict
CONFIDENCE = 0.95
# More verdicts than this, and the comparison says how many would say faster
# or slower by chance alone were nothing different.
FEW_VERDICTS = 3
CORRECTIONS = ("none", "holm")


def rank_test_p(b, c, paired):
    """The two-sided p-value of no difference between the baseline's runs b
    and the contender's c: Wilcoxon's signed-rank test of the rounds' log
    ratios where paired, else the Mann-Whitney U test (exact for few runs).
    A rank test's p-value holds its level for any distribution of the runs,
    as a bootstrap of few runs' medians does not, so that a correction across
    a table of them holds its level too."""
    import numpy
    from scipy import stats
    try:
        if paired:
            return float(stats.wilcoxon(numpy.log(numpy.array(c) / numpy.array(b))).pvalue)
        return float(stats.mannwhitneyu(b, c, alternative="two-sided").pvalue)
    except ValueError:  # every difference 0: nothing tells them apart
        return 1.0


def holm(p_values):
    """Holm's step-down adjustment of p_values, in their order: each the
    least level at which Holm's method calls it significant, so that across
    all of them the chance of any false verdict is at most that level."""
    order = sorted(range(len(p_values)), key=lambda i: p_values[i])
    adjusted, running = [0.0] * len(p_values), 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(p_values) - rank) * p_values[i]))
        adjusted[i] = running
    return adjusted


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
    row["ci_low"] = row["ci_high"] = row["p_value"] = None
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
    row["p_value"] = rank_test_p(b, c, row["paired"])
    judge(row, low <= 1.0 <= high, min_difference)
    return row


def judge(row, holds_1, min_difference):
    """row's verdict: no significant difference where its interval holds 1
    (holds_1), else faster or slower, unless within min_difference."""
    if holds_1:
        row["verdict"] = "no significant difference"
    elif min_difference > 0 and abs(row["ratio"] - 1.0) <= min_difference / 100:
        row["verdict"] = "no practical difference"
    else:
        # The interval excludes 1 here.
        row["verdict"] = "faster" if row["ci_high"] < 1.0 else "slower"
    row["note"] = None


def corrected(comparisons, correction, min_difference):
    """Every row with a verdict judged again across the whole table where
    correction is "holm": faster or slower only where its interval excludes
    1 and its rank test's Holm-adjusted p-value lies below 1 - CONFIDENCE, so
    that the chance of any false verdict in the table is at most that. Each
    such row gains p_adjusted."""
    rows = [row for e in comparisons for row in e["rows"] if row["p_value"] is not None]
    if correction != "holm":
        return
    for row, adjusted in zip(rows, holm([row["p_value"] for row in rows])):
        row["p_adjusted"] = adjusted
        holds_1 = row["ci_low"] <= 1.0 <= row["ci_high"]
        judge(row, holds_1 or adjusted >= 1 - CONFIDENCE, min_difference)


def compare(paths, reports, min_difference=0.0, correction="none"):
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
    corrected(comparisons, correction, min_difference)
    judged = sum(row["p_value"] is not None for e in comparisons for row in e["rows"])
    contexts = [comparable_context(r) for r in reports]
    return {
        "schema": SCHEMA,
        "confidence_level": CONFIDENCE,
        "min_runs": MIN_RUNS,
        "min_difference_percent": min_difference,
        "correction": correction,
        "verdicts": judged,
        "expected_by_chance": judged * (1 - CONFIDENCE),
        "reports": paths,
        "context_differences": [{"key": k, "values": [c.get(k) for c in contexts]}
                                for k in context_differences(contexts)],
        "invalid": invalid,
        "comparisons": comparisons,
    }
