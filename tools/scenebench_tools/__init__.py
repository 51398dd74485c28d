"""What the scenebench tools share: a sub-package per product, over the
modules every product uses. The tools themselves (tools/*.py) are thin
command lines on top, and the results server (scenebench_server) stands
above them all. A sub-package imports from itself and from those LAYERS
allows it, never from another: the imports go only downward."""

# Each sub-package, bottom up, and those it may import from beside itself.
LAYERS = {
    "core": (),
    "regressions": ("core",),
    "inputs": ("core",),
    "upload": ("core", "inputs"),
    "report": ("core", "inputs"),
    "site": ("core", "regressions", "inputs", "report"),
    "compare": ("core", "regressions", "inputs", "report", "site"),
    "drain": ("core", "inputs", "report"),
}
