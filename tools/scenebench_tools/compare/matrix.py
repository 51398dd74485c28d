"""The build matrix: the configurations this machine can build (compilers,
OpenMP runtimes, flags), built, and run interleaved round by round, so that
every configuration sees the same machine."""

import os
import shutil
import subprocess
import sys
from typing import NamedTuple

from scenebench_tools.core.facts import load_facts
from scenebench_tools.report.runs import build_context, checked_run, run_once

SOURCE = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..")
LIBOMP = load_facts()["libomp_paths"]  # where Debian puts LLVM's OpenMP runtime


class Configuration(NamedTuple):
    compilers: tuple  # the C and the C++ compiler
    options: list  # CMake's
    shared_build: str = None  # the configuration whose build it runs, if not its own
    through_libomp: bool = False  # run against LLVM's libomp in place of libgomp
    kernel: str = None  # the kernel it is for, where the build runs no other here


CONFIGURATIONS = {
    "gcc": Configuration(("gcc", "g++"), []),
    "clang": Configuration(("clang", "clang++"), []),
    "gcc-via-libomp": Configuration(("gcc", "g++"), [], shared_build="gcc", through_libomp=True),
    "gcc-native": Configuration(("gcc", "g++"), ["-DSCENEBENCH_NATIVE=ON"]),
    "clang-native": Configuration(("clang", "clang++"), ["-DSCENEBENCH_NATIVE=ON"]),
    "scalar": Configuration(("gcc", "g++"), ["-DSCENEBENCH_VECTOR_KERNELS=OFF"]),
    "gcc-sleef": Configuration(("gcc", "g++"), ["-DSCENEBENCH_AVX512_MATHS=SLEEF"],
                               kernel="avx512_sleef"),
}


NAME = "build_matrix.py"  # the matrix's command, in every message


def say(text):
    print(f"{NAME}: {text}", file=sys.stderr, flush=True)


def build(name, builds):
    """The build folder of the configuration, built; None where it cannot be."""
    configuration = CONFIGURATIONS[name]
    compilers = configuration.compilers
    folder = os.path.join(builds, configuration.shared_build or name)
    if not all(shutil.which(c) for c in compilers):
        say(f"{name}: left out: {' and '.join(compilers)} not installed")
        return None
    say(f"{name}: building in {folder}")
    env = dict(os.environ, CC=compilers[0], CXX=compilers[1])
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    steps = [["cmake", "-S", SOURCE, "-B", folder, *generator, "-DBUILD_TESTING=OFF",
              *configuration.options],
             ["cmake", "--build", folder, "--parallel", "--target", "scenebench",
              "scenebench-info"]]
    for step in steps:
        result = subprocess.run(step, env=env, capture_output=True, text=True)
        if result.returncode != 0:
            last = (result.stderr or result.stdout).strip().splitlines()[-1:]
            say(f"{name}: left out: {' '.join(step[:2])} failed: {' '.join(last)}")
            return None
    return folder


def libomp_folder(work):
    """A folder where libgomp.so.1 is LLVM's libomp, or None where none is installed."""
    libomp = next((path for path in LIBOMP if os.path.exists(path)), None)
    if libomp is None:
        return None
    folder = os.path.join(work, "libomp-as-libgomp")
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(folder, "libgomp.so.1")
    if not os.path.lexists(link):
        os.symlink(libomp, link)
    return folder


def prepare(names, builds):
    """Each configuration that can run here: its binary, run environment and context."""
    ready, built = {}, {}  # built: the folder of each build made, by the build's name
    for name in names:
        build_name = CONFIGURATIONS[name].shared_build or name
        if build_name not in built:  # a configuration that shares a build makes it once
            built[build_name] = build(name, builds)
        folder = built[build_name]
        if folder is None:
            if build_name != name and build_name in names:
                say(f"{name}: left out: the {build_name} build it runs could not be made")
            continue
        env = {}
        if CONFIGURATIONS[name].through_libomp:
            via = libomp_folder(builds)
            if via is None:
                say(f"{name}: left out: LLVM's libomp is not installed (Debian: libomp-dev)")
                continue
            env["LD_LIBRARY_PATH"] = via
        binary = os.path.join(folder, "scenebench")
        context = build_context(binary, env)
        if env and not context["openmp_runtime"].startswith("libomp (LLVM) via"):
            say(f"{name}: left out: the GCC build does not load LLVM's libomp this way here "
                f"({context['openmp_runtime']})")
            continue
        wanted = CONFIGURATIONS[name].kernel
        if wanted and context.get("kernel") != wanted:
            say(f"{name}: left out: it runs the {context.get('kernel')} kernel here, not "
                f"{wanted} (a processor with AVX-512 and SLEEF installed)")
            continue
        ready[name] = {"binary": binary, "env": env, "context": context, "runs": []}
    return ready


def run_interleaved(ready, thread_counts, repeat, warmup):
    """Round after round, every thread count of every configuration once."""
    rounds = warmup + repeat
    for round_number in range(1, rounds + 1):
        recorded = round_number > warmup
        for threads in thread_counts:
            for name, config in ready.items():
                if not recorded:
                    _, wall, _, _, _ = run_once(config["binary"], threads, config["env"])
                    say(f"round {round_number}/{rounds} (warm-up, not recorded) "
                        f"threads={threads} {name}: {wall:.3f} s")
                    continue
                repetition = round_number - warmup
                first = config["runs"][0] if config["runs"] else None
                run = checked_run(config["binary"], threads, repetition, config["env"], first)
                config["runs"].append(run)
                say(f"round {round_number}/{rounds} threads={threads} {name}: "
                    f"{run['wall']:.3f} s, total {run['total']}")
