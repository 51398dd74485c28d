"""The context's keys that the results site shows and groups by, shared by
its model, its series and its tables (and the results server's series)."""

# What people compare first, in the machines' table, from the context; the
# rest of the context is in each report's own section.
KEY_COLUMNS = ("kernel", "compiler")
# The context in each report's section, in order.
CONTEXT_COLUMNS = ("processor", "logical_processors", "usable_processors", "cpu_quota", "kernel",
                   "kernel_maths", "compiler", "openmp_runtime", "build_id", "date_utc",
                   "host_name")
# Settings shown only where reports differ in them.
SETTINGS = ("openmp_proc_bind", "openmp_places", "openmp_environment", "march", "build_type")
# What holds a report series fixed, from the context, beside its host and its
# most threads: the machine, the build, and every setting.
SERIES_KEYS = ("processor", "logical_processors", "cpu_quota", "build_id", "kernel", "compiler",
               "openmp_runtime") + SETTINGS
