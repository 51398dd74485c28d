"""The documentation as a reader meets it: every relative link resolves, every
table renders as a table (with cmark-gfm's table extension where it is
installed), the programs it runs from the tree exist and are executable, its
test command is the one CI runs, its quick commands run as written, and the page
of exit statuses names every status the programs share."""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def pages():
    top = [os.path.join(ARGS.source, name) for name in ("README.md", "CONTRIBUTING.md",
                                                        "CHANGELOG.md")]
    return top + sorted(glob.glob(os.path.join(ARGS.source, "docs", "**", "*.md"),
                                  recursive=True))


def prose(text):
    """The text without its code: fenced and indented blocks, and spans."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    text = re.sub(r"^(    |\t).*$", "", text, flags=re.M)
    return re.sub(r"`[^`\n]*`", "", text)


class Documentation(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        for page in pages():
            with open(page, encoding="utf-8") as f:
                text = prose(f.read())
            for target in LINK.findall(text):
                if re.match(r"[a-z]+:", target) or target.startswith("#"):
                    continue
                with self.subTest(page=os.path.relpath(page, ARGS.source), link=target):
                    path = os.path.join(os.path.dirname(page), target.split("#")[0])
                    self.assertTrue(os.path.exists(path), f"{target} does not resolve")

    def test_every_table_renders(self):
        renderer = shutil.which("cmark-gfm")
        for page in pages():
            with open(page, encoding="utf-8") as f:
                text = f.read()
            name = os.path.relpath(page, ARGS.source)
            lines = prose(text).split("\n")
            for i, line in enumerate(lines):
                starts = line.startswith("|") and (i == 0 or not lines[i - 1].startswith("|"))
                if not starts:
                    continue
                with self.subTest(page=name, line=i + 1):
                    self.assertTrue(i == 0 or lines[i - 1].strip() == "",
                                    "a table needs a blank line before it")
                    self.assertRegex(lines[i + 1] if i + 1 < len(lines) else "",
                                     r"^\|( *:?-+:? *\|)+ *$", "its second line is the rule")
            if renderer:
                html = subprocess.run([renderer, "-e", "table"], input=text, text=True,
                                      capture_output=True, check=True).stdout
                with self.subTest(page=name, renderer="cmark-gfm"):
                    self.assertNotRegex(html, r"<p>\|", "a table rendered as text")

    def test_the_programs_the_documents_run_are_executable(self):
        for page in pages():
            with open(page, encoding="utf-8") as f:
                commands = re.findall(r"^(?:    |\t)+(?:[A-Z_]+=\S+ )*((?:tools|bench)/[\w.]+)",
                                      f.read(), re.M)
            for command in commands:
                with self.subTest(page=os.path.relpath(page, ARGS.source), command=command):
                    path = os.path.join(ARGS.source, command)
                    self.assertTrue(os.path.isfile(path), "no such program")
                    self.assertTrue(os.access(path, os.X_OK), "not executable")

    def test_the_readme_test_command_is_the_one_ci_runs(self):
        with open(os.path.join(ARGS.source, ".ci", "run"), encoding="utf-8") as f:
            ci = re.search(r"^step_readme\(\) \{\n.*?bash -c '([^']+)'", f.read(), re.S | re.M)
        self.assertIsNotNone(ci, ".ci/run runs no test command of the README's")
        with open(os.path.join(ARGS.source, "README.md"), encoding="utf-8") as f:
            self.assertIn("    " + ci[1] + "\n", f.read())

    def test_the_quick_commands_run_as_written(self):
        # Fenced as sh: commands short enough to run here, from the source
        # folder, with this build as its build/ folder.
        commands = []
        for page in pages():
            with open(page, encoding="utf-8") as f:
                for block in re.findall(r"^```sh\n(.*?)^```", f.read(), re.M | re.S):
                    commands += [(page, line) for line in block.splitlines() if line.strip()]
        self.assertTrue(commands, "no command is marked runnable")
        if ARGS.build is None:
            self.skipTest("a cross build's programs do not run here")
        with tempfile.TemporaryDirectory() as tmp:
            os.symlink(ARGS.build, os.path.join(tmp, "build"))
            for item in ("tools", "src", "docs"):
                os.symlink(os.path.join(ARGS.source, item), os.path.join(tmp, item))
            for page, command in commands:
                with self.subTest(page=os.path.relpath(page, ARGS.source), command=command):
                    result = subprocess.run(["bash", "-c", command], cwd=tmp, capture_output=True,
                                            text=True, timeout=600)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_kernels_table_follows_the_list_of_kernels(self):
        # The table holds the kernels of every processor family; this build's
        # list, as the build generated it, stands in it in the same order, the
        # scalar kernel last. The builds for each family check their own.
        with open(ARGS.kernels, encoding="utf-8") as f:
            listed = f.read().split()
        # The two AVX-512 kernels stand in the order SCENEBENCH_AVX512_MATHS
        # asks for them; the table gives the default's, libmvec's first.
        if {"avx512", "avx512_sleef"} <= set(listed):
            at = sorted((listed.index("avx512"), listed.index("avx512_sleef")))
            listed[at[0]], listed[at[1]] = "avx512", "avx512_sleef"
        with open(os.path.join(ARGS.source, "docs", "kernels.md"), encoding="utf-8") as f:
            table = re.findall(r"^\| `(\w+)` \|", f.read(), re.M)
        self.assertEqual(len(table), len(set(table)), "a kernel named twice")
        self.assertEqual([name for name in table if name in listed], listed)
        self.assertEqual(table[-1], "scalar")

    def test_the_programs_table_follows_the_list_of_programs(self):
        # The README's one table of the installed programs: each program of
        # packaging/programs.json, in its order, with its summary, its
        # package and where it is in the tree.
        with open(os.path.join(ARGS.source, "packaging", "programs.json"), encoding="utf-8") as f:
            programs = json.load(f)["programs"]
        with open(os.path.join(ARGS.source, "README.md"), encoding="utf-8") as f:
            section = f.read().split("## The programs", 1)[1].split("\n## ", 1)[0]
        rows = [[cell.strip() for cell in line.strip("|").split("|")]
                for line in section.splitlines() if line.startswith("| `")]
        expected = [[f"`{p['name']}`", p["summary"],
                     "`scenebench`" if p["component"] == "benchmark"
                     else f"`scenebench-{p['component']}`",
                     f"`build/{p['target']}`" if "target" in p else f"`tools/{p['tool']}`"]
                    for p in programs]
        self.assertEqual(rows, expected)

    def test_the_exit_statuses_page_says_what_the_facts_say(self):
        # A block per program: every status with a meaning for it, as the
        # facts write it (option names in backticks), and no other.
        with open(ARGS.facts, encoding="utf-8") as f:
            facts = json.load(f)
        with open(os.path.join(ARGS.source, "docs", "exit-statuses.md"), encoding="utf-8") as f:
            blocks = re.split(r"^## `([^`]+)`$", f.read(), flags=re.M)
        pages = dict(zip(blocks[1::2], blocks[2::2]))
        self.assertEqual(sorted(pages), sorted(facts["exit_status_meanings"]))
        for program, meanings in facts["exit_status_meanings"].items():
            rows = re.findall(r"^\| (\d+) \| (.*) \|$", pages[program], re.M)
            with self.subTest(program=program):
                self.assertEqual({int(status): text.replace("`", "") for status, text in rows},
                                 {facts["exit_statuses"][name]: text
                                  for name, text in meanings.items()})

    def test_the_results_index_lists_every_page(self):
        folder = os.path.join(ARGS.source, "docs", "results")
        with open(os.path.join(folder, "README.md"), encoding="utf-8") as f:
            listed = LINK.findall(f.read())
        self.assertEqual(sorted(listed), sorted(name for name in os.listdir(folder)
                                                if name.endswith(".md") and name != "README.md"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--facts", required=True)
    parser.add_argument("--kernels", required=True, help="the build's list of kernels, in order")
    parser.add_argument("--build", help="the build whose programs the quick commands run; "
                        "none for a cross build")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
