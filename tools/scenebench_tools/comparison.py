"""The comparison of scaling reports: each report read and checked (its
schema, every run's total against the benchmark's known total), the ratios of the
contenders' medians to the baseline's with bootstrap intervals (SciPy) and
verdicts, and what differs between the reports, the OpenMP settings first."""

import json
import statistics
import sys

from scenebench_tools.facts import known_total, report_schema_ids, schema_file
from scenebench_tools.files import UsageError

# The reports read: every version the schema file accepts (3 adds the OpenMP
# settings and the machine's state to 2).
REPORT_SCHEMAS = report_schema_ids()
SCHEMA = "scenebench-comparison/2"
MIN_RUNS = 5  # per side, or pairs, for a verdict
CONFIDENCE = 0.95
# Listed first among the context's differences: what steers the OpenMP runtime,
# each variable of the environment as a key of its own, then what people compare.
SETTINGS_KEYS = ("openmp_proc_bind", "openmp_places", "openmp_threads")
ENVIRONMENT_KEY = "openmp_environment"
FIRST_KEYS = ("cpu_quota", "processor", "kernel", "compiler", "openmp_runtime", "compile_flags",
              "march",
              "build_type", "maths_libraries", "c_library", "host_name", "kernel_release",
              "logical_processors", "usable_processors")
LAST_KEYS = ("date_utc",)
# Lists whose order says nothing: two reports differ in them only where their
# members do.
SET_KEYS = ("maths_libraries", "processor_features")


class BadInput(UsageError):
    """A file that cannot be compared; one line, exit status "usage"."""


def load_report(path, validate):
    try:
        with open(path) as f:
            report = json.load(f)
    except OSError as error:
        raise BadInput(f"{path}: cannot be read: {error.strerror}")
    except ValueError:
        raise BadInput(f"{path}: not a report: not JSON")
    if not isinstance(report, dict) or "schema" not in report:
        raise BadInput(f"{path}: not a report of the scaling report")
    if report["schema"] not in REPORT_SCHEMAS:
        raise BadInput(f"{path}: schema {report['schema']!r}, not "
                       f"{' or '.join(map(repr, REPORT_SCHEMAS))}")
    if validate:
        try:
            validate(report)
        except Exception as error:  # jsonschema's ValidationError, without importing it here
            raise BadInput(f"{path}: does not match its schema: {error.message}")
    return report


def report_validator():
    """A function that checks a report against its schema, or None where
    jsonschema is not installed (then only its schema's name is checked)."""
    try:
        import jsonschema
    except ImportError:
        print("scenebench-compare: jsonschema not installed (Debian: python3-jsonschema): "
              "reports are not checked against their schema", file=sys.stderr)
        return None
    path = schema_file("scaling-report.schema.json")
    if path is None:
        return None
    with open(path) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    return validator.validate


def walls(report):
    """Wall seconds per thread count, in the order of the repetitions."""
    by_threads = {}
    for run in sorted(report["runs"], key=lambda r: (r["threads"], r["repetition"])):
        by_threads.setdefault(run["threads"], []).append(run["wall_seconds"])
    return by_threads


def why_invalid(report):
    """Why the report cannot be compared, or None. Neither its verdict nor
    its known total is trusted: its own total and every run's are checked
    against the benchmark's known total, from the tools' facts."""
    if not report["valid"]:
        return report["invalid_because"] or "its total is wrong"
    known = known_total()
    claimed = report.get("known_total")
    if not isinstance(claimed, int) or isinstance(claimed, bool):
        return "it names no known total, so its runs cannot be checked"
    if claimed != known:
        return f"it names the known total {claimed}, not the benchmark's {known}"
    if "total" in report and report["total"] != known:
        return f"its total {report['total']!r} is not the known total {known}"
    wrong = [r for r in report["runs"] if r["total"] != known]
    if wrong:
        return (f"run threads={wrong[0]['threads']} repetition={wrong[0]['repetition']} printed "
                f"total {wrong[0]['total']}, not the known total {known}"
                + (f", and {len(wrong) - 1} more run(s) too" if len(wrong) > 1 else ""))
    missing = [t for t, w in walls(report).items() if len(w) < report["repeat"]]
    if missing or not report["runs"]:
        if not missing:
            return "no runs"
        return (f"missing runs at {', '.join(map(str, missing))} "
                + ("thread" if missing == [1] else "threads"))
    return None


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


def comparable_context(report):
    """The report's context with each OpenMP variable as a key of its own
    (openmp_environment.NAME), so that a difference names the variable."""
    context = {k: v for k, v in report["context"].items() if k != ENVIRONMENT_KEY}
    for name, value in (report["context"].get(ENVIRONMENT_KEY) or {}).items():
        context[f"{ENVIRONMENT_KEY}.{name}"] = value
    return context


def context_differences(contexts):
    """The context keys whose values differ between the reports: the OpenMP
    settings first, then what people compare, the date last."""
    keys = []
    for context in contexts:
        keys += [k for k in context if k not in keys]

    def comparable(key, value):
        return sorted(value) if key in SET_KEYS and isinstance(value, list) else value

    differing = [k for k in keys
                 if len({json.dumps(comparable(k, c.get(k))) for c in contexts}) > 1]
    settings = sorted(k for k in differing if k.startswith(ENVIRONMENT_KEY + "."))
    first = settings + [k for k in SETTINGS_KEYS + FIRST_KEYS if k in differing]
    last = [k for k in LAST_KEYS if k in differing]
    return first + [k for k in differing if k not in first and k not in last] + last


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
