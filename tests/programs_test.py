"""Every program as its user meets it: the options its --help lists are those
of its man page and of its synopsis in docs/; and bad invocations of each
exit with the status the shared table gives, in one message (and at most a
pointer to --help) that begins with the program's own name."""

import argparse
import glob
import gzip
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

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


def run(command, *args, **environment):
    env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
    env.update(environment)
    return subprocess.run([*command, *args], capture_output=True, text=True, timeout=120, env=env)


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
                    self.assertEqual(result.returncode, STATUS[status], result.stderr)
                    # libgomp warns of a malformed setting itself (after a blank
                    # line), before main.
                    lines = [line for line in result.stderr.splitlines()
                             if line and not line.startswith("libgomp: ")]
                    self.assertTrue(lines and lines[0].startswith(f"{name}: "), result.stderr)
                    self.assertIn(message, lines[0])
                    self.assertIn(lines[1:], ([], [f"Try '{name} --help' for more information."]))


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
