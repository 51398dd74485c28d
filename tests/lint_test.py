#!/usr/bin/env python3
"""The source is in its house style: every C++ and C file as clang-format
formats it (.clang-format), every Python file clean under flake8 (.flake8).
A failure names each file and line; `clang-format -i FILE` mends the first."""

import argparse
import os
import re
import subprocess
import sys
import unittest

ARGS = None
C_SUFFIXES = (".cpp", ".hpp", ".c", ".h", ".hpp.in")
# The style file is written for this major version; others format differently.
CLANG_FORMAT_MAJOR = 14
SOURCE_FOLDERS = ("src", "bench", "tests", "tools")


def files_under(suffixes):
    found = []
    for folder in SOURCE_FOLDERS:
        for root, dirs, names in os.walk(os.path.join(ARGS.source, folder)):
            dirs[:] = [d for d in dirs if d != "__pycache__"]
            found += [os.path.join(root, n) for n in names if n.endswith(suffixes)]
    return sorted(found)


class HouseStyle(unittest.TestCase):
    def test_cpp_as_clang_format_writes_it(self):
        version = subprocess.run([ARGS.clang_format, "--version"], capture_output=True,
                                 text=True, check=True).stdout
        major = re.search(r"version (\d+)", version)
        if not major or int(major[1]) != CLANG_FORMAT_MAJOR:
            print(f"lint: {ARGS.clang_format} is not clang-format {CLANG_FORMAT_MAJOR} "
                  f"({version.strip()}); install Debian's clang-format-{CLANG_FORMAT_MAJOR}")
            sys.exit(77)
        files = files_under(C_SUFFIXES)
        self.assertGreater(len(files), 50, "the C++ sources were found")
        result = subprocess.run([ARGS.clang_format, "--dry-run", "--Werror", *files],
                                cwd=ARGS.source, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])

    def test_python_clean_under_flake8(self):
        files = files_under((".py",))
        self.assertGreater(len(files), 10, "the Python sources were found")
        result = subprocess.run([ARGS.flake8, *files], cwd=ARGS.source, capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--clang-format", required=True)
    parser.add_argument("--flake8", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
