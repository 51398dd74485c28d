#!/usr/bin/env python3
"""The matrix of builds and OpenMP runtimes on this machine, in one command.

Builds every configuration this machine can build (GCC with libgomp, Clang
with LLVM's libomp, each for the machine's own processor, the scalar kernel
alone) and runs one more: the GCC build against LLVM's libomp through the
entry points libomp shares with libgomp, where libomp is installed. Runs them
all interleaved, round by round (A B C A B C ...), so that every configuration
sees the same machine; writes a scaling report per configuration
(OUT/<name>/, marked as interleaved, so that the comparison pairs its runs)
and the comparison of all of them, the first the baseline (OUT/comparison/).
The builds go to BUILDS/<name>/; each is named as it starts, and every round,
warm-up rounds too, is counted as it runs. The runs keep the caller's OpenMP
settings but for OMP_NUM_THREADS, and every report records them. What cannot
be built or run here is said, and left out.

Exit status: 0; 1 when the matrix cannot be run (the message says why); 2 for
bad arguments; 3 when a configuration's total is wrong; 130 when interrupted
by SIGINT, 143 by SIGTERM.

  tools/compare_runtimes.py [--configurations gcc,clang,...] [--threads 1,2,4]
                            [--repeat 5] [--warmup 1] [--builds build-matrix/builds]
                            [--out build-matrix/results] [--force]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [HERE]
import compare_reports  # noqa: E402
import scaling_report  # noqa: E402
from report_files import (  # noqa: E402
    HelpFormatter, Interrupted, ReportError, interrupted_status, raise_interrupted)

SOURCE = os.path.dirname(HERE)
LIBOMP = ("/usr/lib/x86_64-linux-gnu/libomp.so.5", "/usr/lib/aarch64-linux-gnu/libomp.so.5",
          "/usr/lib/llvm-14/lib/libomp.so.5")

# name: (compilers, CMake options, build shared with, run through libomp)
CONFIGURATIONS = {
    "gcc": (("gcc", "g++"), [], None, False),
    "clang": (("clang", "clang++"), [], None, False),
    "gcc-via-libomp": (("gcc", "g++"), [], "gcc", True),
    "gcc-native": (("gcc", "g++"), ["-DSCENEBENCH_NATIVE=ON"], None, False),
    "clang-native": (("clang", "clang++"), ["-DSCENEBENCH_NATIVE=ON"], None, False),
    "scalar": (("gcc", "g++"), ["-DSCENEBENCH_VECTOR_KERNELS=OFF"], None, False),
}


def say(text):
    print(f"compare_runtimes: {text}", file=sys.stderr, flush=True)


def build(name, builds):
    """The build folder of the configuration, built; None where it cannot be."""
    compilers, options, shared, _ = CONFIGURATIONS[name]
    folder = os.path.join(builds, shared or name)
    if not all(shutil.which(c) for c in compilers):
        say(f"{name}: left out: {' and '.join(compilers)} not installed")
        return None
    say(f"{name}: building in {folder}")
    env = dict(os.environ, CC=compilers[0], CXX=compilers[1])
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    steps = [["cmake", "-S", SOURCE, "-B", folder, *generator, "-DBUILD_TESTING=OFF", *options],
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
        build_name = CONFIGURATIONS[name][2] or name
        if build_name not in built:  # a configuration that shares a build makes it once
            built[build_name] = build(name, builds)
        folder = built[build_name]
        if folder is None:
            if build_name != name and build_name in names:
                say(f"{name}: left out: the {build_name} build it runs could not be made")
            continue
        env = {}
        if CONFIGURATIONS[name][3]:
            via = libomp_folder(builds)
            if via is None:
                say(f"{name}: left out: LLVM's libomp is not installed (Debian: libomp-dev)")
                continue
            env["LD_LIBRARY_PATH"] = via
        binary = os.path.join(folder, "scenebench")
        context = scaling_report.build_context(binary, env)
        if env and not context["openmp_runtime"].startswith("libomp (LLVM) via"):
            say(f"{name}: left out: the GCC build does not load LLVM's libomp this way here "
                f"({context['openmp_runtime']})")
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
                    _, wall, _, _, _ = scaling_report.run_once(config["binary"], threads,
                                                               config["env"])
                    say(f"round {round_number}/{rounds} (warm-up, not recorded) "
                        f"threads={threads} {name}: {wall:.3f} s")
                    continue
                repetition = round_number - warmup
                first = config["runs"][0] if config["runs"] else None
                run = scaling_report.checked_run(config["binary"], threads, repetition,
                                                 config["env"], first)
                config["runs"].append(run)
                say(f"round {round_number}/{rounds} threads={threads} {name}: "
                    f"{run['wall']:.3f} s, total {run['total']}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.rsplit("\n\n", 1)[0],
                                     formatter_class=HelpFormatter)
    parser.add_argument("--configurations", default=",".join(CONFIGURATIONS),
                        help="comma-separated, the baseline first (default: %(default)s)")
    parser.add_argument("--threads", help="comma-separated thread counts (default: 1 and the "
                        "processors this process may use, no more than a container's CPU quota "
                        "rounded up)")
    parser.add_argument("--repeat", type=int, default=5, help="rounds recorded (default: 5)")
    parser.add_argument("--warmup", type=int, default=1, help="rounds first, unrecorded "
                        "(default: 1)")
    parser.add_argument("--builds", default="build-matrix/builds",
                        help="the configurations' build folders (default: %(default)s)")
    parser.add_argument("--out", default="build-matrix/results",
                        help="reports and comparison (default: %(default)s)")
    parser.add_argument("--force", action="store_true", help="replace what OUT holds")
    args = parser.parse_args(argv)
    names = [n.strip() for n in args.configurations.split(",") if n.strip()]
    unknown = [n for n in names if n not in CONFIGURATIONS]
    if unknown or args.repeat < 1 or args.warmup < 0:
        parser.error(f"unknown configuration {unknown[0]!r}; known: {', '.join(CONFIGURATIONS)}"
                     if unknown else "--repeat takes 1 or more, --warmup 0 or more")
    try:
        thread_counts = (scaling_report.parse_thread_counts(args.threads) if args.threads
                         else None)
    except scaling_report.UsageError as error:
        parser.error(str(error))
    # Ctrl-C and SIGTERM end the matrix in one line, the run in flight killed.
    signal.signal(signal.SIGTERM, raise_interrupted)
    try:
        if os.path.exists(args.out) and os.listdir(args.out) and not args.force:
            raise ReportError(f"{args.out} is not empty; pass --force to replace what it holds")
        ready = prepare(names, os.path.abspath(args.builds))
        if len(ready) < 2:
            raise ReportError(f"fewer than two configurations can run here: {', '.join(ready)}")
        if thread_counts is None:
            first = next(iter(ready.values()))["context"]
            thread_counts = sorted({1, scaling_report.usable_processors(first)})
        if 1 not in thread_counts:
            thread_counts = [1] + thread_counts
        run_interleaved(ready, thread_counts, args.repeat, args.warmup)
        shutil.rmtree(args.out, ignore_errors=True)
        group = f"{os.uname().nodename} {time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}"
        reports, any_invalid = [], False
        for name, config in ready.items():
            folder = os.path.join(args.out, name)
            os.makedirs(folder)
            rows = scaling_report.summarize(config["runs"], thread_counts)
            _, invalid = scaling_report.write_report(
                folder, config["runs"], rows, args.repeat, f"scenebench: {name}",
                config["context"], {"group": group, "configurations": list(ready)})
            any_invalid = any_invalid or bool(invalid)
            reports.append(os.path.join(folder, "report.json"))
        status = compare_reports.main([*reports, "--out", os.path.join(args.out, "comparison")])
    except ReportError as error:
        say(str(error))
        return scaling_report.STATUS["failed"]
    except (KeyboardInterrupt, Interrupted) as interrupt:
        return interrupted_status("compare_runtimes", interrupt, "no report written")
    if status not in (scaling_report.STATUS["ok"], scaling_report.STATUS["wrong_total"]):
        say(f"written: a report per configuration in {args.out}/, but no comparison")
        return status
    say(f"written: a report per configuration in {args.out}/, the comparison in "
        f"{os.path.join(args.out, 'comparison')}/")
    return (scaling_report.STATUS["wrong_total"] if any_invalid or status
            else scaling_report.STATUS["ok"])


if __name__ == "__main__":
    sys.exit(main())
