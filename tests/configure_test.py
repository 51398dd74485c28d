"""The build's configuration: what it refuses, what it needs, what it installs.

Each case configures the source tree afresh in a folder of its own, with the
same compiler and generator as the build under test.
"""

import argparse
import concurrent.futures
import os
import json
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def configure(build, *options, env=None, source=None):
    command = [ARGS.cmake, "-S", source or ARGS.source, "-B", build, "-G", ARGS.generator,
               f"-DCMAKE_CXX_COMPILER={ARGS.cxx}", *options]
    return subprocess.run(command, capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, **(env or {})))


class UnsafeFloatingPointFlags(unittest.TestCase):
    """Every route by which a flag reaches the compiler is read, and the flag that
    would let the compiler change double arithmetic is named in the refusal."""

    def test_each_route_is_refused_naming_the_flag(self):
        with tempfile.TemporaryDirectory() as tmp:
            toolchain_flags = os.path.join(tmp, "flags-toolchain.cmake")
            with open(toolchain_flags, "w") as f:
                f.write('set(CMAKE_CXX_FLAGS_INIT "-freciprocal-math")\n')
            toolchain_options = os.path.join(tmp, "options-toolchain.cmake")
            with open(toolchain_options, "w") as f:
                f.write("add_compile_options(-fno-signed-zeros)\n")

            def parent_project(name, options):
                folder = os.path.join(tmp, name)
                os.mkdir(folder)
                with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
                    f.write("cmake_minimum_required(VERSION 3.20)\n"
                            "project(parent LANGUAGES CXX)\n"
                            f"add_compile_options({options})\n"
                            f'add_subdirectory("{ARGS.source}" scenebench)\n')
                return folder

            # (route, flag that must be named, configure options, environment, source)
            cases = [
                ("CMAKE_CXX_FLAGS", "-ffast-math", ["-DCMAKE_CXX_FLAGS=-ffast-math"], None, None),
                ("per-configuration flags", "-funsafe-math-optimizations",
                 ["-DCMAKE_CXX_FLAGS_RELEASE=-O3 -funsafe-math-optimizations"], None, None),
                ("build type in lower case", "-fassociative-math",
                 ["-DCMAKE_BUILD_TYPE=relwithdebinfo",
                  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g -fassociative-math"], None, None),
                ("flags of a configuration not built", "-ffinite-math-only",
                 ["-DCMAKE_CXX_FLAGS_DEBUG=-g -ffinite-math-only"], None, None),
                ("CXXFLAGS", "-Ofast", [], {"CXXFLAGS": "-Ofast"}, None),
                ("toolchain file's flags", "-freciprocal-math",
                 [f"-DCMAKE_TOOLCHAIN_FILE={toolchain_flags}"], None, None),
                ("toolchain file's compile options", "-fno-signed-zeros",
                 [f"-DCMAKE_TOOLCHAIN_FILE={toolchain_options}"], None, None),
                ("parent project's compile options", "-ffp-contract=fast", [], None,
                 parent_project("parent", "-ffp-contract=fast")),
                ("a generator expression", "-Ofast", [], None,
                 parent_project("parent-genex", "$<$<CONFIG:Release>:-Ofast>")),
                ("contraction within statements", "-ffp-contract=on",
                 ["-DCMAKE_CXX_FLAGS=-O2 -ffp-contract=on"], None, None),
            ]

            def attempt(index_and_case):
                index, (route, flag, options, env, source) = index_and_case
                build = os.path.join(tmp, f"build-{index}")
                return route, flag, configure(build, *options, env=env, source=source)

            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                results = list(pool.map(attempt, enumerate(cases)))
            for route, flag, result in results:
                with self.subTest(route=route, flag=flag):
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    message = " ".join(result.stderr.split())  # CMake wraps its messages
                    self.assertIn("needs strict IEEE-754 doubles", message)
                    self.assertRegex(message, re.escape(flag) + r"\b")

    def test_safe_flags_are_accepted(self):
        with tempfile.TemporaryDirectory() as tmp:
            result = configure(os.path.join(tmp, "build"),
                               "-DCMAKE_CXX_FLAGS=-fno-fast-math -ffp-contract=off -fno-math-errno",
                               "-DBUILD_TESTING=OFF")
            self.assertEqual(result.returncode, 0, result.stderr)


class WithoutTheTestTools(unittest.TestCase):
    """With test packages absent, the benchmark still configures, builds and
    runs; the configuration names every missing package in one line that
    installs them all, and the test run fails, naming them."""

    def test_benchmark_builds_and_runs_and_the_tests_fail_loudly(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            # As if neither GoogleTest nor gnuplot were found.
            result = configure(build, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DGNUPLOT=OFF")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("apt-get install libgtest-dev gnuplot-nox",
                          " ".join(result.stderr.split()))

            result = subprocess.run([ARGS.cmake, "--build", build, "--target", "scenebench"],
                                    capture_output=True, text=True, timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            result = subprocess.run([os.path.join(build, "scenebench")], capture_output=True,
                                    text=True, timeout=600)
            self.assertEqual(result.returncode, 0)
            with open(os.path.join(ARGS.source, "src", "base", "facts.json")) as facts_file:
                facts = json.load(facts_file)
            report = re.fullmatch(facts["report_pattern"], result.stdout)
            self.assertIsNotNone(report, result.stdout)
            self.assertEqual(int(report[2]), facts["known_total"])

            result = subprocess.run([ARGS.ctest, "--test-dir", build, "--output-on-failure"],
                                    capture_output=True, text=True, timeout=300)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("not installed: libgtest-dev gnuplot-nox", result.stdout)

    def test_without_sleef_the_benchmark_builds_and_runs(self):
        if not ARGS.sleef_kernel:
            self.skipTest("this build has no kernel of SLEEF's")
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            result = configure(build, "-DSCENEBENCH_SLEEF=OFF", "-DBUILD_TESTING=OFF")
            self.assertEqual(result.returncode, 0, result.stderr)
            kernels = re.search(r"scenebench kernels: ([\w, ]+)", result.stdout)[1].split(", ")
            self.assertNotIn("avx512_sleef", kernels)
            self.assertIn("avx512", kernels)
            built = subprocess.run([ARGS.cmake, "--build", build, "--target", "scenebench"],
                                   capture_output=True, text=True, timeout=600)
            self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
            ran = subprocess.run([os.path.join(build, "scenebench")], capture_output=True,
                                 text=True, timeout=600)
            with open(os.path.join(ARGS.source, "src", "base", "facts.json")) as facts_file:
                facts = json.load(facts_file)
            report = re.fullmatch(facts["report_pattern"], ran.stdout)
            self.assertIsNotNone(report, ran.stdout)
            self.assertEqual(int(report[2]), facts["known_total"])

    def test_each_test_that_needs_a_missing_package_fails_naming_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            result = configure(build, "-DGNUPLOT=OFF")  # as if find_program found none
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("apt-get install gnuplot-nox", " ".join(result.stderr.split()))
            result = subprocess.run([ARGS.ctest, "--test-dir", build, "-R",
                                     "^(scaling_report|compare_reports)$", "--output-on-failure"],
                                    capture_output=True, text=True, timeout=300)
            self.assertNotEqual(result.returncode, 0)
            self.assertEqual(result.stdout.count("not installed: gnuplot-nox;"), 2, result.stdout)
            self.assertIn("2 tests failed out of 2", result.stdout)


def build(folder, *options):
    return subprocess.run([ARGS.cmake, "--build", folder, *options], capture_output=True,
                          text=True, timeout=900)


def companion_context(path):
    result = subprocess.run([path, "--json"], capture_output=True, text=True, timeout=60)
    return json.loads(result.stdout)


class BuildId(unittest.TestCase):
    """The build id changes exactly when what is built changes, and a configure
    with nothing changed rebuilds nothing."""

    def test_changes_with_the_sources_and_flags_and_only_then(self):
        with tempfile.TemporaryDirectory() as tmp:
            def copy_of_the_sources(source):
                os.makedirs(source)
                for item in ("CMakeLists.txt", "cmake", "src", "tools", "docs", "packaging"):
                    copy = shutil.copytree if os.path.isdir(os.path.join(ARGS.source, item)) \
                        else shutil.copy
                    copy(os.path.join(ARGS.source, item), os.path.join(source, item))
                return source

            source = copy_of_the_sources(os.path.join(tmp, "source"))
            options = ["-DBUILD_TESTING=OFF", "-DSCENEBENCH_VECTOR_KERNELS=OFF"]

            def configure_and_build(*extra, folder=os.path.join(tmp, "build"), source=source):
                programs = [os.path.join(folder, name)
                            for name in ("scenebench", "scenebench-info")]
                result = configure(folder, *options, *extra, source=source)
                self.assertEqual(result.returncode, 0, result.stderr)
                result = build(folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(programs[0], "rb") as binary:
                    marker = re.search(rb"scenebench-build-id:([0-9a-f]{40})", binary.read())
                build_id = companion_context(programs[1])["build_id"]
                self.assertEqual(marker[1].decode(), build_id, "both programs carry one id")
                return build_id, [os.stat(p).st_mtime_ns for p in programs]

            first_id, first_times = configure_and_build()
            elsewhere_id, _ = configure_and_build(
                folder=os.path.join(tmp, "another", "build"),
                source=copy_of_the_sources(os.path.join(tmp, "another", "source")))
            self.assertEqual(elsewhere_id, first_id, "the same build in other folders: the same id")
            again_id, again_times = configure_and_build()
            self.assertEqual(again_id, first_id, "nothing changed: the same id")
            self.assertEqual(again_times, first_times, "nothing changed: nothing relinked")

            with open(os.path.join(source, "src", "scene", "scene.cpp"), "a") as f:
                f.write("// an edit\n")
            edited_id, _ = configure_and_build()
            self.assertNotEqual(edited_id, first_id, "a source changed")

            flags_id, _ = configure_and_build("-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer")
            self.assertNotEqual(flags_id, edited_id, "the flags changed")

    @unittest.skipUnless(shutil.which("ninja"), "the multi-configuration generator needs ninja")
    def test_each_configuration_names_its_own_type_and_flags(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "build")
            result = subprocess.run(
                [ARGS.cmake, "-S", ARGS.source, "-B", folder, "-G", "Ninja Multi-Config",
                 f"-DCMAKE_CXX_COMPILER={ARGS.cxx}", "-DBUILD_TESTING=OFF",
                 "-DSCENEBENCH_VECTOR_KERNELS=OFF"], capture_output=True, text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)
            contexts = {}
            for config in ("Debug", "Release"):
                result = build(folder, "--config", config, "--target", "scenebench-info")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                contexts[config] = companion_context(os.path.join(folder, config,
                                                                  "scenebench-info"))
            self.assertEqual(contexts["Debug"]["build_type"], "Debug")
            self.assertEqual(contexts["Release"]["build_type"], "Release")
            self.assertIn("-g", contexts["Debug"]["compile_flags"].split())
            self.assertNotIn("-O3", contexts["Debug"]["compile_flags"].split())
            self.assertIn("-O3", contexts["Release"]["compile_flags"].split())
            self.assertNotEqual(contexts["Debug"]["build_id"], contexts["Release"]["build_id"])


class Install(unittest.TestCase):
    def setUp(self):
        # cmake --install writes the files it installed into the build folder's
        # install_manifest.txt: the build under test keeps the one it had.
        manifest = os.path.join(ARGS.build, "install_manifest.txt")
        before = open(manifest, "rb").read() if os.path.exists(manifest) else None

        def restore():
            if before is None:
                if os.path.exists(manifest):
                    os.unlink(manifest)
            else:
                with open(manifest, "wb") as f:
                    f.write(before)
        self.addCleanup(restore)

    def test_installs_the_programs_in_the_conventional_places(self):
        with tempfile.TemporaryDirectory() as prefix:
            result = subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix],
                                    capture_output=True, text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(ARGS.source, "packaging", "programs.json")) as f:
                listed = json.load(f)["programs"]
            for program in [p["name"] for p in listed if p["component"] == "benchmark"]:
                path = os.path.join(prefix, "bin", program)
                with self.subTest(program=program):
                    self.assertTrue(os.path.isfile(path) and os.access(path, os.X_OK), path)
            report = os.path.join(prefix, "bin", "scenebench-scaling-report")
            result = subprocess.run([report, "--help"], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            # Its default benchmark, as the installed script finds it, with
            # the Python its first line names.
            with open(report) as script:
                python = script.readline()[2:].strip()
            self.assertTrue(os.path.isabs(python), f"{report} starts with #!{python}")
            # Run as a module, the script's package is put where Python finds it,
            # as Python itself does for the script: beside its real path.
            result = subprocess.run(
                [python, "-c", "import os, runpy, sys; "
                 "sys.path.insert(0, os.path.dirname(os.path.realpath(sys.argv[1]))); "
                 "print(runpy.run_path(sys.argv[1], run_name='installed')['default_binary']())",
                 report], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.strip(), os.path.join(prefix, "bin", "scenebench"),
                             "the installed report runs the installed benchmark by default")
            result = subprocess.run([os.path.join(prefix, "bin", "scenebench-compare"), "--help"],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "scenebench",
                                                        "scaling-report.schema.json")))


class Packaging(unittest.TestCase):
    """cpack refuses a build that must not be shipped as a package, before it
    installs anything, naming what to change."""

    def test_refuses_builds_not_fit_to_ship(self):
        cpack = os.path.join(os.path.dirname(ARGS.cmake), "cpack")
        cases = [(["-DSCENEBENCH_NATIVE=ON"], "SCENEBENCH_NATIVE=ON"),
                 (["-DSCENEBENCH_TOOLS_PYTHON=/opt/python/bin/python3"],
                  "-DSCENEBENCH_TOOLS_PYTHON=/usr/bin/python3")]
        for options, named in cases:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as tmp:
                result = configure(tmp, "-DBUILD_TESTING=OFF", *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                result = subprocess.run([cpack, "-G", "DEB"], cwd=tmp, capture_output=True,
                                        text=True, timeout=120)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(named, " ".join((result.stdout + result.stderr).split()))
                self.assertEqual([f for f in os.listdir(tmp) if f.endswith(".deb")], [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--cmake", "--ctest", "--source", "--build", "--generator", "--cxx"):
        parser.add_argument(option, required=True)
    parser.add_argument("--sleef-kernel", action="store_true",
                        help="the build has a kernel of SLEEF's, which a build without it lacks")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
