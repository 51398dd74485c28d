"""Every program as its user meets it: the options its --help lists are those
of its man page and of its synopsis in docs/, its --help's exit statuses
those of the facts, and its --version the build's; bad invocations and
hostile edges (outputs that cannot be written, names that are not UTF-8,
standard output lost) exit with the status the shared table gives, in one
message (and at most a pointer to --help) that begins with the program's own
name, never a traceback."""

import argparse
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import namespaces  # beside this file

ARGS = None
STATUS = None  # the shared exit statuses, by name
OPTION_LINE = re.compile(r"^\s+(?:-\w, )?(--[a-z][a-z-]*)", re.M)
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z-]*")
COMMON = {"--help", "--version"}


def programs():
    """Each program with options by its name in messages: its command, and its
    synopsis's first word in docs/ where the docs give one. The installed ones
    as the list of programs names them (scenebench takes no options), and the
    build matrix, run from the tree."""
    tools = os.path.join(ARGS.build, "installed-tools", "bin")
    with open(os.path.join(ARGS.source, "packaging", "programs.json"), encoding="utf-8") as f:
        installed = json.load(f)["programs"]
    found = {}
    for program in installed:
        name = program["name"]
        if program["man_page"] != "help2man":
            continue  # no options: its page is written by hand
        if program["component"] == "mpi" and not ARGS.fleet:
            continue  # made only where MPI was found
        if "tool" in program:
            found[name] = ([os.path.join(tools, name)], f"tools/{program['tool']}")
        elif name == "scenebench-mpi":
            if ARGS.fleet:
                found[name] = ([ARGS.fleet], None)
        else:
            found[name] = ([os.path.join(ARGS.build, program["target"])], None)
    found["build_matrix.py"] = ([sys.executable,
                                 os.path.join(ARGS.source, "tools", "build_matrix.py")],
                                "tools/build_matrix.py")
    return found


def run(command, *args, prefix=(), **environment):
    env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
    env.update(environment)
    return subprocess.run([*prefix, *command, *args], capture_output=True, text=True,
                          timeout=120, env=env, errors="surrogateescape")


def one_line_from(test, name, result, status, message):
    """result exited with STATUS[status], its first line of standard error
    under the program's name and holding message, at most a pointer to
    --help after it, and no traceback."""
    test.assertEqual(result.returncode, STATUS[status], result.stderr)
    test.assertNotIn("Traceback", result.stderr)
    # libgomp warns of a malformed setting itself (after a blank line), before main.
    lines = [line for line in result.stderr.splitlines()
             if line and not line.startswith("libgomp: ")]
    test.assertTrue(lines and lines[0].startswith(f"{name}: "), result.stderr)
    test.assertIn(message, lines[0])
    test.assertIn(lines[1:], ([], [f"Try '{name} --help' for more information."]))


def man_page_options(name):
    """The options of the man page's option list, or None where it is not built."""
    path = os.path.join(ARGS.build, "man", f"{name}.1.gz")
    if not os.path.exists(path):
        return None
    with gzip.open(path, "rt", encoding="utf-8") as f:
        text = re.sub(r"\\f[A-Z]|\\f\(..|\\[,/]", "", f.read().replace("\\-", "-"))
    # Each option's entry: the line after .TP.
    return {m for line in re.findall(r"^\.TP\n(.*)$", text, re.M) for m in OPTION.findall(line)}


def synopsis_options(first_word):
    """The options of the synopsis in docs/ that begins with first_word: the
    indented command line that shows its options in brackets, not an
    example of its use."""
    for page in sorted(glob.glob(os.path.join(ARGS.source, "docs", "*.md"))):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for match in re.finditer(rf"^    {re.escape(first_word)} .*(?:\n {{6,}}\S.*)*", text, re.M):
            if "[" in match[0]:
                return set(OPTION.findall(match[0]))
    return None


class Options(unittest.TestCase):
    def test_help_man_page_and_synopsis_name_the_same_options(self):
        for name, (command, synopsis) in programs().items():
            with self.subTest(program=name):
                result = run(command, "--help", COLUMNS="1000")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"Usage: {name} ", result.stdout)
                helped = set(OPTION_LINE.findall(result.stdout)) - COMMON
                self.assertTrue(helped, "no option listed")
                manned = man_page_options(name)
                if manned is not None:
                    self.assertEqual(manned - COMMON, helped, "man page")
                if synopsis:
                    self.assertEqual(synopsis_options(synopsis), helped, f"synopsis {synopsis}")

    def test_help_ends_with_the_statuses_the_facts_give(self):
        with open(ARGS.facts, encoding="utf-8") as f:
            meanings = json.load(f)["exit_status_meanings"]
        for name, (command, _) in programs().items():
            with self.subTest(program=name):
                result = run(command, "--help", COLUMNS="80")
                listed = re.findall(r"^  (\d+) +\S", result.stdout.split("\nExit status:\n")[-1],
                                    re.M)
                self.assertEqual([int(status) for status in listed],
                                 sorted(STATUS[key] for key in meanings[name]))

    def test_version_names_the_build(self):
        build_id = re.search(r"\(build ([0-9a-f]{40})\)",
                             run([os.path.join(ARGS.build, "scenebench-info")], "--version")
                             .stdout)[1]
        # The build matrix runs from the tree: its build is the tree's build/,
        # which may be another build than this one, or none yet.
        tree_build = os.path.join(ARGS.source, "build")
        elsewhere = not os.path.samefile(ARGS.build, tree_build) \
            if os.path.isdir(tree_build) else True
        for name, (command, _) in programs().items():
            with self.subTest(program=name):
                result = run(command, "--version")
                if name == "build_matrix.py" and elsewhere:
                    if result.returncode != 0:
                        self.assertEqual(result.stderr, "build_matrix.py: no scenebench-info of "
                                         "its build beside it or in build/ to give its version "
                                         "and build id\n")
                    else:
                        self.assertRegex(result.stdout, r"^build_matrix\.py \S+ \(build "
                                                        r"[0-9a-f]{40}\)\n$")
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, rf"^{re.escape(name)} \S+ \(build {build_id}\)\n$")

    def test_help_fits_a_terminal(self):
        for name, (command, _) in programs().items():
            with self.subTest(program=name):
                result = run(command, "--help", COLUMNS="80")
                too_long = [line for line in result.stdout.splitlines() if len(line) > 80]
                self.assertEqual(too_long, [])


class BadInvocations(unittest.TestCase):
    def test_status_and_one_message_under_the_programs_own_name(self):
        with tempfile.TemporaryDirectory() as tmp:
            holding_report = os.path.join(tmp, "report")
            os.mkdir(holding_report)
            open(os.path.join(holding_report, "summary.md"), "w").close()
            not_json, also_not_json = os.path.join(tmp, "not.json"), os.path.join(tmp, "no.json")
            for path in (not_json, also_not_json):
                with open(path, "w") as f:
                    f.write(f"not json: {path}\n")
            scenebench = os.path.join(ARGS.build, "scenebench")
            cases = [
                # program, arguments, environment, status, what the message says
                ("scenebench-info", ["--bogus"], {}, "usage", "unrecognized argument"),
                ("scenebench-info", [], {"OMP_NUM_THREADS": "abc"}, "bad_openmp_environment",
                 "OMP_NUM_THREADS"),
                ("scenebench-scaling-report", ["--bogus"], {}, "usage", "unrecognized"),
                ("scenebench-scaling-report", ["--repeat", "0"], {}, "usage", "positive integer"),
                ("scenebench-scaling-report", ["--binary", os.path.join(tmp, "none")], {}, "usage",
                 "no such executable"),
                ("scenebench-scaling-report", ["--binary", scenebench, "--out", holding_report],
                 {}, "usage", "already holds a report"),
                ("scenebench-compare", ["--bogus"], {}, "usage", "unrecognized"),
                ("scenebench-compare", [not_json], {}, "usage", "needs two reports"),
                ("scenebench-compare", [not_json, also_not_json], {}, "usage", "not a report"),
                ("scenebench-compare", [not_json, not_json], {}, "usage", "the same report"),
                ("scenebench-compare", ["--min-difference", "x"], {}, "usage", "percentage"),
                ("scenebench-site", ["--bogus", not_json], {}, "usage", "unrecognized"),
                ("scenebench-site", [], {}, "usage", "arguments are required"),
                ("scenebench-site", [not_json, "--out", os.path.join(tmp, "site")], {}, "usage",
                 "not JSON"),
                ("scenebench-site", [not_json, "--out", holding_report], {}, "usage",
                 "not a site"),
                ("build_matrix.py", ["--bogus"], {}, "usage", "unrecognized"),
                ("build_matrix.py", ["--repeat", "0"], {}, "usage", "positive integer"),
                ("build_matrix.py", ["--warmup", "x"], {}, "usage", "whole number"),
                ("build_matrix.py", ["--configurations", "nope"], {}, "usage",
                 "unknown configuration"),
                ("build_matrix.py", ["--out", holding_report], {}, "usage", "is not empty"),
            ]
            if ARGS.fleet:
                cases += [
                    ("scenebench-mpi", ["--bogus"], {}, "usage", "unrecognized argument"),
                    ("scenebench-mpi", ["--json", os.path.join(tmp, "none", "fleet.json")], {},
                     "failed", "cannot be written: No such file or directory"),
                    ("scenebench-mpi", [], {"OMP_NUM_THREADS": "abc"}, "bad_openmp_environment",
                     "OMP_NUM_THREADS"),
                ]
            found = programs()
            for name, args, environment, status, message in cases:
                with self.subTest(program=name, args=args, environment=environment):
                    result = run(found[name][0], *args, **environment)
                    one_line_from(self, name, result, status, message)


class HostileEdges(unittest.TestCase):
    """What an administrator who scripts these programs nightly meets: each
    case one line and a status, nothing outside the named output changed."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.found = programs()
        fixtures = os.path.join(ARGS.source, "tests", "site_fixtures")
        self.reports = [os.path.join(fixtures, name, "report.json")
                        for name in ("alpha-old", "alpha-new")]

    def test_names_that_are_not_utf8_are_shown_escaped(self):
        folder = os.path.join(self.tmp, "caf\udce9\nx")  # b"caf\xe9\nx", as Python holds it
        os.mkdir(folder)
        not_json = os.path.join(folder, "not.json")
        with open(not_json, "w") as f:
            f.write("not json\n")
        shown = os.path.join(self.tmp, "caf\\xe9\\x0ax", "not.json")
        cases = [
            ("scenebench-site", [folder, "--out", os.path.join(self.tmp, "site")], "usage",
             f"{shown}: not JSON"),
            ("scenebench-compare", [not_json, self.reports[0]], "usage", f"{shown}: not a report"),
            ("scenebench-upload", ["--token-file", os.path.join(folder, "none"), not_json],
             "usage", f"{os.path.dirname(shown)}/none: cannot be read"),
        ]
        for name, args, status, message in cases:
            with self.subTest(program=name):
                one_line_from(self, name, run(self.found[name][0], *args), status, message)

    def test_a_server_that_is_not_an_http_url_is_a_bad_argument(self):
        for server in ("notaurl", "ftp://example.org/", "http://", "http://host:port/"):
            with self.subTest(server=server):
                result = run(self.found["scenebench-upload"][0], "--server", server,
                             self.reports[0])
                one_line_from(self, "scenebench-upload", result, "usage",
                              "is not an http or https URL")

    def test_outputs_that_cannot_be_written(self):
        if namespaces.missing():
            self.skipTest(namespaces.missing())
        mount = os.path.join(self.tmp, "mount")
        os.mkdir(mount)
        scenebench = os.path.join(ARGS.build, "scenebench")
        cases = [
            # program, arguments, kind of file system at mount, status, what is said
            ("scenebench-scaling-report",
             ["--binary", scenebench, "--threads", "1", "--repeat", "1", "--out",
              os.path.join(mount, "report")], "read-only", "failed",
             "cannot be made: " + os.path.join(mount, "report") + ": cannot be written: "
             "Read-only file system"),
            ("scenebench-compare", [*self.reports, "--out", os.path.join(mount, "cmp")],
             "read-only", "failed", "cannot be written: Read-only file system"),
            ("scenebench-compare", [*self.reports, "--out", os.path.join(mount, "cmp")],
             "full", "failed", "cannot be written: No space left on device"),
            ("scenebench-site", [*self.reports, "--out", os.path.join(mount, "site")],
             "read-only", "failed", "cannot be written: Read-only file system"),
            ("scenebench-site", [*self.reports, "--out", os.path.join(mount, "site")],
             "full", "failed", "cannot be written: No space left on device"),
        ]
        for name, args, kind, status, message in cases:
            with self.subTest(program=name, file_system=kind):
                result = run(self.found[name][0], *args,
                             prefix=namespaces.on_file_system(kind, mount, []))
                one_line_from(self, name, result, status, message)
        self.assertEqual(os.listdir(mount), [], "nothing written outside the namespace")

    def test_standard_output_lost_is_said_and_the_files_stay(self):
        if namespaces.missing():
            self.skipTest(namespaces.missing())
        mount = os.path.join(self.tmp, "mount")
        os.mkdir(mount)
        site = os.path.join(self.tmp, "site")
        for name, args, made in [
                ("scenebench-compare", [*self.reports, "--out", os.path.join(self.tmp, "cmp")],
                 os.path.join(self.tmp, "cmp", "comparison.json")),
                ("scenebench-site", [*self.reports, "--out", site],
                 os.path.join(site, "index.html"))]:
            with self.subTest(program=name):
                shell = f'exec "$@" > {mount}/out'
                result = run(["sh", "-c", shell, "sh", *self.found[name][0]], *args,
                             prefix=namespaces.on_file_system("full", mount, []))
                one_line_from(self, name, result, "failed",
                              "standard output cannot be written: No space left on device")
                self.assertTrue(os.path.isfile(made), "what was written stays written")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--facts", required=True)
    parser.add_argument("--fleet", help="scenebench-mpi, where it is built")
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.facts, encoding="utf-8") as facts_file:
        STATUS = json.load(facts_file)["exit_statuses"]
    unittest.main(argv=[sys.argv[0], "-v", *rest])
