#!/usr/bin/env python3
"""The source is in its house style: every C++ and C file as clang-format
formats it (.clang-format), every Python file clean under flake8 (.flake8),
and the tools' sub-packages importing only downward, as their package's
LAYERS allow. A failure names each file and line; `clang-format -i FILE`
mends the first."""

import argparse
import ast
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

    def test_tools_import_only_downward(self):
        package = os.path.join(ARGS.source, "tools", "scenebench_tools")
        with open(os.path.join(package, "__init__.py"), encoding="utf-8") as f:
            tree = ast.parse(f.read())
        layers = next(ast.literal_eval(node.value) for node in tree.body
                      if isinstance(node, ast.Assign) and node.targets[0].id == "LAYERS")
        self.assertEqual(sorted(layers), sorted(
            name for name in os.listdir(package)
            if os.path.isfile(os.path.join(package, name, "__init__.py"))),
            "every sub-package is a layer, and every layer a sub-package")
        for layer, allowed in layers.items():
            below = list(layers).index(layer)
            self.assertTrue(set(allowed) <= set(list(layers)[:below]),
                            f"{layer} may import only layers listed before it")
        for path in files_under((".py",)):
            relative = os.path.relpath(path, os.path.join(ARGS.source, "tools"))
            parts = relative.split(os.sep)
            with open(path, encoding="utf-8") as f:
                imported = imports_of(ast.parse(f.read()))
            if parts[0] == "scenebench_tools":
                self.assertNotIn("scenebench_server", {name for name, _ in imported},
                                 f"{relative}: the tools do not import the server")
            if parts[0] != "scenebench_tools" or len(parts) < 3:
                continue
            layer = parts[1]
            for name, line in imported:
                if name == "scenebench_tools":
                    continue
                if name.startswith("scenebench_tools."):
                    used = name.split(".")[1]
                    with self.subTest(file=relative, line=line):
                        self.assertIn(used, (layer, *layers[layer]),
                                      f"{layer} imports {used}, which its layers do not allow")


def imports_of(tree):
    """(module, line) of every import in tree, "from P import M" as P.M."""
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found += [(alias.name, node.lineno) for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module:
            found.append((node.module, node.lineno))
            found += [(f"{node.module}.{alias.name}", node.lineno) for alias in node.names]
    return found


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--clang-format", required=True)
    parser.add_argument("--flake8", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
