"""What differs between the contexts of reports: the OpenMP settings first,
each variable of the environment as a key of its own, then what people
compare, the date last."""

import json

# Listed first among the context's differences: what steers the OpenMP runtime,
# each variable of the environment as a key of its own, then what people compare.
SETTINGS_KEYS = ("openmp_proc_bind", "openmp_places", "openmp_threads")
ENVIRONMENT_KEY = "openmp_environment"
FIRST_KEYS = ("cpu_quota", "processor", "kernel", "kernel_maths", "compiler", "openmp_runtime",
              "compile_flags", "march", "build_type", "maths_libraries", "c_library",
              "host_name", "kernel_release", "logical_processors", "usable_processors")
LAST_KEYS = ("date_utc",)
# Lists whose order says nothing: two reports differ in them only where their
# members do.
SET_KEYS = ("maths_libraries", "processor_features")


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
