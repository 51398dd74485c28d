#!/usr/bin/env python3
"""scenebench-site: its reading of reports, comparisons and fleets (the small
reports in tests/site_fixtures/), the INVALID marking and the grouping; the
site written all or nothing; and the page in a real browser (Debian's
chromium, headless): every machine named, the INVALID report marked, the
medians those of the reports, no console error, no request outside the
site's folder, and a screenshot."""

import argparse
import csv
import json
import math
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from xml.etree import ElementTree

import markupsafe  # with Jinja2, which the site renders with

ARGS = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the browser's test
FIXTURES = os.path.join(os.path.dirname(os.path.realpath(__file__)), "site_fixtures")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from scenebench_tools.inputs import read as site_inputs  # noqa: E402 (found above)
from scenebench_tools.site import model as site_data  # noqa: E402
import headless_chromium  # noqa: E402 (beside this file)


def site(*args, **options):
    return subprocess.run([ARGS.python, ARGS.tool, *args], capture_output=True, text=True,
                          timeout=120, **options)


def fixture(name):
    with open(os.path.join(FIXTURES, name, "report.json")) as f:
        return json.load(f)


class Reading(unittest.TestCase):
    def test_tells_the_kinds_apart_in_a_folder(self):
        inputs = site_inputs.read_inputs([FIXTURES])
        kinds = sorted(i.kind for i in inputs)
        self.assertEqual(kinds, ["comparison", "fleet"] + ["report"] * 5)

    def test_names_the_file_and_what_is_wrong(self):
        cases = [("truncated.json", '{"schema": "scenebench-scaling-report/3", "con', "not JSON"),
                 ("list.json", "[1, 2]", "no schema named in it"),
                 ("other.json", '{"schema": "something-else/1"}', "is not one this tool reads"),
                 ("old.json", '{"schema": "scenebench-scaling-report/1"}',
                  "is not one this tool reads"),
                 ("bare.json", '{"schema": "scenebench-scaling-report/3"}',
                  "without context, valid, runs, repeat"),
                 ("fleet.json", '{"schema": "scenebench-fleet-report/3", "ranks": []}',
                  "without every_total_right")]
        with tempfile.TemporaryDirectory() as tmp:
            for name, text, reason in cases:
                with self.subTest(name=name):
                    path = os.path.join(tmp, name)
                    with open(path, "w") as f:
                        f.write(text)
                    with self.assertRaises(site_inputs.BadInput) as raised:
                        site_inputs.read_inputs([path])
                    self.assertIn(path, str(raised.exception))
                    self.assertIn(reason, str(raised.exception))
            with self.assertRaises(site_inputs.BadInput) as raised:
                site_inputs.read_inputs([os.path.join(tmp, "none")])
            self.assertIn("no such file or folder", str(raised.exception))


def machine(report, path="x/report.json"):
    return site_data.machine(site_inputs.Input("report", path, report, "0" * 64), "report-0")


def one_fleet(data):
    return site_data.fleet(site_inputs.Input("fleet", "f/fleet.json", data, "0" * 64), "fleet-0")


def write_json(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(data, f)


def series_reports(folder, host, step, seed, count=30, build=None):
    """count reports of host, a day apart, of 1% noise (seeded), slower by
    step from the 20th on; of another build where build is given."""
    rng = random.Random(seed)
    for n in range(count):
        report = fixture("alpha-new")
        factor = math.exp(rng.gauss(0, 0.01)) * (1 + step if n >= 20 else 1)
        for run in report["runs"]:
            run["wall_seconds"] = round(run["wall_seconds"] * factor, 6)
        for row in report["summary"]:
            row["median_wall_seconds"] = round(row["median_wall_seconds"] * factor, 6)
        report["context"].update(host_name=host, date_utc=f"2026-11-{1 + n:02d}T03:00:00Z")
        if build:
            report["context"]["build_id"] = build
        report["warnings"] = []
        write_json(os.path.join(folder, f"{host}-{build or 'b'}-{n:02d}", "report.json"), report)


class Marking(unittest.TestCase):
    def test_invalid_reports_have_their_reason_and_no_timing(self):
        known = fixture("beta")["known_total"]
        claims_valid = fixture("gamma-wrong-total")
        says_invalid = dict(fixture("beta"), valid=False, invalid_because="total 7 is wrong")
        no_known_total = dict(fixture("beta"), known_total=None)
        # Every run agrees with the report's own known total, which is not the benchmark's.
        own_known_total = fixture("beta")
        own_known_total.update(known_total=known - 1, total=known - 1)
        for run in own_known_total["runs"]:
            run["total"] = known - 1
        stray_total = dict(fixture("beta"), total=123456)
        unreadable = fixture("beta")
        unreadable["runs"][0]["wall_seconds"] = "fast"
        no_time = fixture("beta")
        no_time["runs"][1]["wall_seconds"] = 0
        short = dict(fixture("beta"), repeat=9)
        cases = [(claims_valid, "run threads=1 repetition=2 printed total 7"),
                 (says_invalid, "total 7 is wrong"),
                 (no_known_total, "names no known total"),
                 (own_known_total, f"names the known total {known - 1}, not the benchmark's"),
                 (stray_total, "its total 123456 is not the known total"),
                 (unreadable, "run threads=1 repetition=1: wall_seconds 'fast' is not a time"),
                 (no_time, "run threads=1 repetition=2: wall_seconds 0 is not a time"),
                 (short, "missing runs at 1, "),
                 (fixture("alpha-old"), None)]
        for report, reason in cases:
            with self.subTest(reason=reason):
                row = machine(report)
                if reason is None:
                    self.assertIsNone(row["invalid"])
                    self.assertEqual(row["one_thread"]["median"], 2.85)
                else:
                    self.assertIn(reason, row["invalid"])
                    self.assertNotIn("one_thread", row)

    def test_fleet_ranks_are_marked_and_their_totals_checked(self):
        with open(os.path.join(FIXTURES, "fleet", "fleet.json")) as f:
            data = json.load(f)
        fleet = one_fleet(data)
        self.assertEqual([r["verdict"] for r in fleet["ranks"]], ["ok", "ok", "SLOW", "SQUEEZED"])
        self.assertIsNone(fleet["invalid"])
        # A rank whose totals are wrong, and whose flags and the fleet's say all is well.
        lying = json.loads(json.dumps(data))
        lying["ranks"][1]["totals"] = [5, 5, 5, 5, 5]
        fleet = one_fleet(lying)
        self.assertEqual(fleet["ranks"][1]["verdict"], "WRONG TOTAL")
        self.assertIn("rank 1 (node2): round 1 5, not the known total", fleet["invalid"])
        self.assertEqual(one_fleet(dict(data, every_total_right=False))["invalid"],
                         "it says a total was wrong")
        # The ratio a rank is judged by: to its kind's median where the fleet
        # tells kinds apart, else to the whole fleet's.
        kinds = json.loads(json.dumps(data))
        kinds["ranks"][0]["ratio_to_kind_median"] = 1.25
        kinds["ranks"][1]["ratio_to_kind_median"] = None
        ratios = [r["ratio"] for r in one_fleet(kinds)["ranks"][:2]]
        self.assertEqual(ratios, [1.25, data["ranks"][1]["ratio_to_fleet_median"]])


class Grouping(unittest.TestCase):
    def test_a_series_is_one_host_and_build_over_time(self):
        site = site_data.model(site_inputs.read_inputs([FIXTURES]), "t")
        self.assertEqual([s["label"] for s in site["series"]],
                         ["alpha: build bbbbbbbbbbbb, avx2, gcc 12.2.0, up to 2 threads"],
                         "alpha-old is another build; beta has one report; gamma's is invalid")
        self.assertEqual([p["date"][:10] for p in site["series"][0]["points"]],
                         ["2026-12-20", "2026-12-27"])

    def test_regressions_name_the_step_and_nothing_of_a_flat_series(self):
        with tempfile.TemporaryDirectory() as tmp:
            series_reports(tmp, "stepped", 0.08, 1)
            series_reports(tmp, "flat", 0.0, 2)
            # A slower new build on the flat host: a series of its own, no step.
            series_reports(tmp, "flat", 0.0, 3, count=10, build="c" * 40)
            for name in os.listdir(tmp):
                if name.startswith("flat-cccc"):
                    path = os.path.join(tmp, name, "report.json")
                    with open(path) as f:
                        report = json.load(f)
                    for run in report["runs"]:
                        run["wall_seconds"] *= 1.5
                    report["summary"] = []
                    write_json(path, report)
            site = site_data.model(site_inputs.read_inputs([tmp]), "t")
            self.assertEqual(sorted(s["label"].split(":")[0] for s in site["series"]),
                             ["flat", "flat", "stepped"])
            found = {(c["series"]["host"], c["line"], c["after"]["label"], c["slower"])
                     for c in site["regressions"]}
            self.assertEqual(found, {("stepped", "1 thread", "stepped (stepped-b-20)", True),
                                     ("stepped", "2 threads", "stepped (stepped-b-20)", True)})
            later = [s for s in site["series"] if s["build"] == "c" * 12][0]
            self.assertIn("previous", later, "the build after links the one before")

    def test_a_node_that_became_slower_than_its_siblings(self):
        with open(os.path.join(FIXTURES, "fleet", "fleet.json")) as f:
            data = json.load(f)
        rng = random.Random(4)
        with tempfile.TemporaryDirectory() as tmp:
            for night in range(12):
                fleet = json.loads(json.dumps(data))
                for node in fleet["nodes"].values():
                    node["date_utc"] = f"2026-11-{1 + night:02d}T03:00:00Z"
                for rank in fleet["ranks"]:
                    slower = 1.2 if rank["node"] == "node3" and night >= 6 else 1.0
                    rank["median_wall_seconds"] = 1.0 * slower * math.exp(rng.gauss(0, 0.01))
                    rank["ratio_to_fleet_median"] = rank["median_wall_seconds"]
                write_json(os.path.join(tmp, f"night-{night:02d}", "fleet.json"), fleet)
            site = site_data.model(site_inputs.read_inputs([tmp]), "t")
            self.assertEqual(len(site["series"]), 4, "one per node")
            found = {(c["series"]["host"], c["line"], c["after"]["date"][:10])
                     for c in site["regressions"]}
            self.assertEqual(found, {("node3", "ratio to its kind's median", "2026-11-07")},
                             "judged by its ratio to its siblings; its median is drawn")

    def test_a_whole_kind_that_became_slower_is_one_change(self):
        # Fleets with kinds: every node 20% slower from the seventh night
        # (a new OS kernel on all of them) is a change of the kind's series,
        # once, and none of any node's.
        with open(os.path.join(FIXTURES, "fleet", "fleet.json")) as f:
            data = json.load(f)
        rng = random.Random(5)
        with tempfile.TemporaryDirectory() as tmp:
            for night in range(12):
                fleet = json.loads(json.dumps(data))
                fleet["schema"] = "scenebench-fleet-report/4"
                slower = 1.2 if night >= 6 else 1.0
                for node in fleet["nodes"].values():
                    node["date_utc"] = f"2026-11-{1 + night:02d}T03:00:00Z"
                for rank in fleet["ranks"]:
                    rank["median_wall_seconds"] = slower * math.exp(rng.gauss(0, 0.01))
                    rank.update(kind=1, ratio_to_kind_median=rank["median_wall_seconds"] / slower)
                fleet["kinds"] = [{"kind": 1, "description": "AMD EPYC, 2 processors",
                                   "processor": "AMD EPYC", "usable_processors": 2,
                                   "threads": 2, "kernel_release": "Linux 6.1",
                                   "median_wall_seconds": slower}]
                write_json(os.path.join(tmp, f"night-{night:02d}", "fleet.json"), fleet)
            site = site_data.model(site_inputs.read_inputs([tmp]), "t")
            found = [(c["series"]["kind"], c["line"], c["after"]["date"][:10])
                     for c in site["regressions"]]
            self.assertEqual(found, [("kind", "kind's median", "2026-11-07")])

    def test_side_by_side_sorts_and_keeps_the_ends_of_many(self):
        rows = [{"label": f"m{i}", "invalid": None, "one_thread": {"median": float(100 - i)},
                 "at_most_threads": {"median": 1.0}} for i in range(100)]
        rows.append({"label": "bad", "invalid": "wrong total"})
        ordered, shown = site_data.side_by_side(rows)
        self.assertEqual(len(ordered), 100)
        self.assertEqual([r["label"] for r in ordered[:2]], ["m99", "m98"])
        self.assertEqual(len(shown), 40)
        self.assertEqual((shown[19]["label"], shown[20]["label"]), ("m80", "m19"))

    def test_only_the_settings_that_differ_are_columns(self):
        site = site_data.model(site_inputs.read_inputs([FIXTURES]), "t")
        self.assertEqual(site["settings"],
                         ["openmp_proc_bind", "openmp_places", "openmp_environment"],
                         "beta's report, of schema 2, has none of them")

    def test_a_comparison_with_an_invalid_side_is_invalid(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("alpha-old", "alpha-new"):
                shutil.copytree(os.path.join(FIXTURES, name), os.path.join(tmp, name))
            shutil.copytree(os.path.join(FIXTURES, "comparison"), os.path.join(tmp, "comparison"))
            site = site_data.model(site_inputs.read_inputs([tmp]), "t")
            sides = site["comparisons"][0]["sides"]
            self.assertEqual([s["row"]["label"] for s in sides],
                             ["alpha (alpha-old)", "alpha (alpha-new)"])
            self.assertIsNone(site["comparisons"][0]["invalid"])
            report = fixture("alpha-new")
            report["runs"][0]["total"] = 7
            write_json(os.path.join(tmp, "alpha-new", "report.json"), report)
            site = site_data.model(site_inputs.read_inputs([tmp]), "t")
            self.assertIn("alpha-new/report.json is INVALID: run threads=1 repetition=1 printed "
                          "total 7", site["comparisons"][0]["invalid"])
            os.unlink(os.path.join(tmp, "alpha-old", "report.json"))
            site = site_data.model(site_inputs.read_inputs([tmp]), "t")
            self.assertEqual(site["comparisons"][0]["unchecked"], ["alpha-old/report.json"])


def page_of(out):
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        return f.read()


def local_links(page):
    """Every file the page links to or loads, relative to the site."""
    return sorted({link for link in re.findall(r'(?:href|src|data-src)="([^"#][^"]*)"', page)})


class Writing(unittest.TestCase):
    def test_writes_a_site_and_replaces_it_only_when_forced(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "site")
            result = site(FIXTURES, "--out", out)
            self.assertEqual(result.returncode, 0, result.stderr)
            page = page_of(out)
            for name in ("alpha (alpha-old)", "alpha (alpha-new)", "alpha (alpha-later)",
                         "beta (beta)", "gamma (gamma-wrong-total)"):
                self.assertIn(name, page)
            charts = sorted(os.listdir(os.path.join(out, "charts")))
            self.assertEqual(len(charts), 6, "four valid reports, the series and side by side")
            invalid = site_inputs.read_inputs([os.path.join(FIXTURES, "gamma-wrong-total")])[0]
            self.assertNotIn(f"report-{invalid.digest[:12]}.svg", charts,
                             "no chart of the invalid report")
            again = site(FIXTURES, "--out", out)
            self.assertEqual(again.returncode, 2)
            self.assertIn("already holds a site; pass --force", again.stderr)
            self.assertEqual(site(FIXTURES, "--out", out, "--force").returncode, 0)
            self.assertEqual(sorted(os.listdir(tmp)), ["site"], "no temporary folder left")

    def test_permalinks_stay_and_links_hold_in_a_copy(self):
        with tempfile.TemporaryDirectory() as tmp:
            reports = os.path.join(tmp, "reports")
            for name in ("alpha-old", "beta", "fleet"):
                shutil.copytree(os.path.join(FIXTURES, name), os.path.join(reports, name))
            with open(os.path.join(reports, "beta", "summary.md"), "w") as f:
                f.write("# beta\n")
            first = os.path.join(tmp, "first")
            self.assertEqual(site(reports, "--out", first).returncode, 0)
            anchors = dict(re.findall(r'<details id="([^"]+)"[^>]*>\s*<summary><b>([^<]+)</b>',
                                      page_of(first)))
            shutil.copytree(os.path.join(FIXTURES, "alpha-new"), os.path.join(reports, "a-new"))
            second = os.path.join(tmp, "second")
            self.assertEqual(site(reports, "--out", second).returncode, 0)
            again = dict(re.findall(r'<details id="([^"]+)"[^>]*>\s*<summary><b>([^<]+)</b>',
                                    page_of(second)))
            self.assertEqual(len(again), len(anchors) + 1)
            for anchor, label in anchors.items():
                self.assertEqual(again.get(anchor), label, "the same anchor, the same report")
            # Moved elsewhere, with the reports gone, every link still holds.
            moved = os.path.join(tmp, "elsewhere", "copy")
            shutil.copytree(second, moved)
            shutil.rmtree(reports)
            links = local_links(page_of(moved))
            self.assertIn("tables/machines.csv", links)
            self.assertTrue(any(link.endswith("/summary.md") for link in links))
            for link in links:
                self.assertFalse(link.startswith(("/", "..", "file:", "http")), link)
                self.assertTrue(os.path.isfile(os.path.join(moved, link)), link)
            with open(os.path.join(moved, "tables", "machines.csv"), newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0][:4], ["machine", "kernel", "compiler", "one thread (s)"])
            self.assertIn(["beta (beta)", "avx2", "gcc 12.2.0", "1.95"],
                          [r[:4] for r in rows[1:]], "numbers unrounded")

    def test_bad_input_or_a_folder_in_the_way_writes_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.json")
            with open(bad, "w") as f:
                f.write("{")
            deep = os.path.join(tmp, "deep.json")
            with open(deep, "w") as f:
                f.write("[" * 100000 + "]" * 100000)
            other = os.path.join(tmp, "other")
            os.mkdir(other)
            open(os.path.join(other, "notes.txt"), "w").close()
            cases = [([FIXTURES, bad, "--out", os.path.join(tmp, "a", "site")],
                      f"scenebench-site: {bad}: not JSON"),
                     ([deep, "--out", os.path.join(tmp, "a", "site")],
                      f"scenebench-site: {deep}: not JSON"),
                     ([FIXTURES, "--out", other, "--force"], "holds files that are not a site"),
                     ([], "the following arguments are required")]
            for args, message in cases:
                with self.subTest(args=args[:2]):
                    result = site(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(message, result.stderr.splitlines()[0])
            self.assertEqual(sorted(os.listdir(tmp)), ["bad.json", "deep.json", "other"])
            self.assertEqual(os.listdir(other), ["notes.txt"])

    def test_ctrl_c_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A gnuplot that stalls, so that the interrupt comes mid-build.
            started = os.path.join(tmp, "started")
            os.mkdir(os.path.join(tmp, "bin"))
            stall = os.path.join(tmp, "bin", "gnuplot")
            with open(stall, "w") as f:
                f.write(f'#!/bin/sh\ntouch "{started}"\nexec sleep 60\n')
            os.chmod(stall, 0o755)
            env = dict(os.environ, PATH=os.path.join(tmp, "bin") + os.pathsep + os.environ["PATH"])
            out = os.path.join(tmp, "deep", "site")
            process = subprocess.Popen([ARGS.python, ARGS.tool, FIXTURES, "--out", out], env=env,
                                       stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 60
            while not os.path.exists(started) and time.monotonic() < deadline:
                time.sleep(0.05)
            process.send_signal(signal.SIGINT)
            _, stderr = process.communicate(timeout=60)
            self.assertEqual(process.returncode, 130, stderr)
            self.assertEqual(stderr.splitlines()[-1],
                             "scenebench-site: interrupted (SIGINT); no site written")
            self.assertEqual(sorted(os.listdir(tmp)), ["bin", "started"], "nothing of the site")


# Text that would run, or break out of its quotes, if any of it were evaluated
# by gnuplot, a shell or the browser; MARKER is the file a command would make.
HOSTILE = ["`touch MARKER`", "$(touch MARKER)", "x'; system('touch MARKER'); '",
           '" . system("touch MARKER") . "', "@name", "back\\slash \\n \\\\", "two\nlines",
           "nul\x00byte", "A" * 10000, "ünïcødé 日本語 ✓", "<script>alert(1)</script>",
           '"><img src=x onerror=alert(1)>', "&amp; &lt;", "'leading quote", "''", "'",
           "'x' 1", "=HYPERLINK(\"http://evil.example/\",\"click\")", "+1+1", "-2+3",
           "@SUM(A1)"]
# What may stand in a folder's name: no NUL, no slash.
FOLDER_NAMES = ["run`touch MARKER`", "$(touch MARKER)", "it's \"quoted\"", "<b>bold</b>",
                "two\nlines"]


def number_text(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


class HostileText(unittest.TestCase):
    def test_nothing_runs_and_the_text_shows_as_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = os.path.join(tmp, "MARKER")
            strings = [h.replace("MARKER", marker) for h in HOSTILE]
            reports = os.path.join(tmp, "reports")
            for i, hostile in enumerate(strings):
                report = fixture("beta")
                for key in ("host_name", "processor", "kernel", "compiler", "build_id",
                            "date_utc"):
                    report["context"][key] = hostile
                report["warnings"] = [hostile]
                write_json(os.path.join(reports, f"r{i}", "report.json"), report)
            folders = [n.replace("MARKER", marker).replace("/", "|") for n in FOLDER_NAMES]
            for i, name in enumerate(folders):
                write_json(os.path.join(reports, name, "report.json"),
                           dict(fixture("alpha-old"), warnings=[f"folder {i}"]))
            with open(os.path.join(FIXTURES, "fleet", "fleet.json")) as f:
                data = json.load(f)
            for rank, hostile in zip(data["ranks"], strings):
                rank["node"] = rank["host"] = hostile
            data["warnings"] = strings
            write_json(os.path.join(reports, "fleet", "fleet.json"), data)
            with open(os.path.join(FIXTURES, "comparison", "comparison.json")) as f:
                data = json.load(f)
            data["reports"] = strings[:2]
            data["context_differences"] = [{"key": h, "values": [h, h]} for h in strings]
            data["comparisons"][0].update(baseline=strings[0], contender=strings[1])
            data["comparisons"][0]["rows"][0].update(verdict=strings[2], note=strings[3])
            write_json(os.path.join(reports, "comparison", "comparison.json"), data)
            out = os.path.join(tmp, "site")
            title = "title `touch MARKER` <i>x</i>".replace("MARKER", marker)
            result = site(reports, "--out", out, "--title", title)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertFalse(os.path.exists(marker), "a command ran")
            page = page_of(out)
            for hostile in strings + [title] + folders:
                with self.subTest(text=hostile[:40]):
                    self.assertTrue(str(markupsafe.escape(hostile)) in page, "not as written")
            for raw in ("<script>alert", "<img src=x", "<b>bold", "<i>x</i>"):
                self.assertFalse(raw in page, f"unescaped: {raw}")
            charts = []
            for name in os.listdir(os.path.join(out, "charts")):
                with open(os.path.join(out, "charts", name), encoding="utf-8") as f:
                    charts.append(f.read())
                elements = {e.tag.split("}")[-1] for e in ElementTree.fromstring(charts[-1]).iter()}
                self.assertFalse(elements & {"script", "img", "b", "foreignObject"}, name)
            charts = "".join(charts)
            self.assertTrue(f"alpha ({folders[0]})" in charts, "a label as written")
            # No cell of a table's CSV starts a formula; numbers stay numbers.
            cells = []
            for name in os.listdir(os.path.join(out, "tables")):
                with open(os.path.join(out, "tables", name), newline="", encoding="utf-8") as f:
                    cells += [c for row in csv.reader(f) for c in row]
            formulas = [c for c in cells if c.startswith(("=", "+", "@", "\t", "\r"))
                        or (c.startswith("-") and c != "-" and not number_text(c))]
            self.assertEqual(formulas, [])
            self.assertIn("'=HYPERLINK(\"http://evil.example/\",\"click\")", cells)
            self.assertIn("'@SUM(A1)", cells)


class InABrowser(unittest.TestCase):
    def test_the_page_in_headless_chromium(self):
        chromium = shutil.which("chromium")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "site")
            self.assertEqual(site(FIXTURES, "--out", out).returncode, 0)
            url = "file://" + os.path.join(out, "index.html")
            net_log = os.path.join(tmp, "net-log.json")
            # The browser's own traffic off, so that every request logged is the page's.
            common = [chromium, *headless_chromium.QUIET, "--no-sandbox",
                      f"--user-data-dir={os.path.join(tmp, 'profile')}",
                      "--enable-logging=stderr", "--v=0", f"--log-net-log={net_log}"]
            dom = subprocess.run(common + ["--dump-dom", url], capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
            page = dom.stdout
            machines = page[page.index('<table id="machines"'):]
            machines = machines[:machines.index("</table>")]
            rows = {m[1]: m[0] for m in re.findall(
                r'(<tr[^>]*>\s*<td><a href="#report-[0-9a-f]{12}">([^<]*)</a>.*?</tr>)', machines,
                re.S)}
            self.assertEqual(sorted(rows), ["alpha (alpha-later)", "alpha (alpha-new)",
                                            "alpha (alpha-old)", "beta (beta)",
                                            "gamma (gamma-wrong-total)"])
            invalid = rows["gamma (gamma-wrong-total)"]
            self.assertIn('class="invalid"', invalid)
            self.assertIn("run threads=1 repetition=2 printed total 7", invalid)
            # The medians at one thread, in the machines' table, as the reports have them.
            for name in ("alpha-old", "alpha-new", "beta"):
                median = statistics.median(r["wall_seconds"] for r in fixture(name)["runs"]
                                           if r["threads"] == 1)
                row = [r for label, r in rows.items() if label.endswith(f"({name})")][0]
                self.assertIn(f'data-value="{median}"', row, name)
            console = [line for line in dom.stderr.splitlines() if "CONSOLE" in line]
            self.assertEqual(console, [], "the console is silent")
            self.assertEqual(headless_chromium.page_requests(net_log), [],
                             "no request leaves the site's folder")
            # The same checks see a page that does ask outside (TEST-NET, never
            # reached) and does write to its console.
            control = os.path.join(tmp, "control.html")
            with open(control, "w") as f:
                f.write('<!DOCTYPE html><img src="http://192.0.2.1/x.png">'
                        '<script>console.error("control")</script>')
            control_log = os.path.join(tmp, "control-log.json")
            seen = subprocess.run([arg if not arg.startswith("--log-net-log=") else
                                   f"--log-net-log={control_log}" for arg in common]
                                  + ["--dump-dom", "file://" + control],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(headless_chromium.page_requests(control_log),
                             ["http://192.0.2.1/x.png"])
            self.assertIn('CONSOLE', seen.stderr)


def numbers_of(driver, table, column):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0] + ' tbody tr'))"
        ".map(r => r.cells[arguments[1]].textContent);", table, column)


class InABrowserDriven(unittest.TestCase):
    """The page as people use it: on a wide screen and a phone's, sorted by
    keyboard, every number sorted as a number."""

    def test_layout_sorting_and_screenshots(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        with tempfile.TemporaryDirectory() as tmp:
            reports = os.path.join(tmp, "reports")
            shutil.copytree(FIXTURES, reports)
            with open(os.path.join(FIXTURES, "fleet", "fleet.json")) as f:
                data = json.load(f)
            data["ranks"] = [dict(data["ranks"][0], rank=n, node=f"node{n}", host=f"node{n}")
                             for n in range(12)]
            write_json(os.path.join(reports, "fleet", "fleet.json"), data)
            series_reports(reports, "stepped", 0.08, 1)
            series_reports(reports, "flat", 0.0, 2)
            out = os.path.join(tmp, "site")
            self.assertEqual(site(reports, "--out", out).returncode, 0)
            fleet = "#fleet-" + site_inputs.read_inputs(
                [os.path.join(reports, "fleet")])[0].digest[:12]
            driver = headless_chromium.browser()
            try:
                for width, height, mobile, shot in ((1400, 900, False, "results-site.png"),
                                                    (390, 844, True, "results-site-phone.png")):
                    with self.subTest(width=width):
                        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                            "width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": mobile})
                        driver.get("file://" + os.path.join(out, "index.html"))
                        inner, wide = driver.execute_script(
                            "return [window.innerWidth, document.documentElement.scrollWidth]")
                        self.assertEqual(inner, width, "the viewport is the screen's")
                        self.assertLessEqual(wide, inner, "no page-wide horizontal scroll")
                        driver.save_screenshot(os.path.join(ARGS.screenshot_folder, shot))
                        if width < 1000:
                            continue
                        first = driver.find_element(By.CSS_SELECTOR,
                                                    "#machines tbody tr td:nth-child(4)")
                        box = driver.execute_script(
                            "return arguments[0].getBoundingClientRect();", first)
                        self.assertLessEqual(box["bottom"], height, "a median on the first screen")
                        self.assertLessEqual(box["right"], width)
                # Sorted by keyboard: a header's button takes the focus and Enter.
                header = driver.find_element(By.CSS_SELECTOR,
                                             "#machines thead th:nth-child(4)")
                header.find_element(By.TAG_NAME, "button").send_keys(Keys.ENTER)
                self.assertEqual(header.get_attribute("aria-sort"), "ascending")
                medians = [float(v) for v in numbers_of(driver, "#machines", 3) if v != "-"]
                self.assertEqual(medians, sorted(medians))
                self.assertEqual(numbers_of(driver, "#machines", 3)[-1], "-",
                                 "the invalid report's empty cell last")
                button = driver.find_element(By.CSS_SELECTOR, f"{fleet} thead th button")
                button.send_keys(Keys.ENTER)
                self.assertEqual(numbers_of(driver, fleet, 0), [str(n) for n in range(12)])
                button.send_keys(Keys.SPACE)
                self.assertEqual(numbers_of(driver, fleet, 0), [str(n) for n in range(11, -1, -1)])
                # The regressions, first on the page: the stepped series' step, at its
                # 20th report, on each of its lines; nothing of the flat one.
                changes = driver.execute_script(
                    "return Array.from(document.querySelectorAll('#regressions tbody tr'))"
                    ".map(r => [r.cells[0].textContent, r.cells[1].textContent,"
                    " r.cells[4].querySelector('.note').textContent]);")
                self.assertEqual(len(changes), 2, changes)
                for verdict, series_label, first_after in changes:
                    self.assertEqual(verdict, "slower")
                    self.assertTrue(series_label.startswith("stepped:"), series_label)
                    self.assertEqual(first_after, "stepped (stepped-b-20)")
                errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
                self.assertEqual(errors, [], "no console error")
            finally:
                driver.quit()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="tools/results_site.py")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--screenshot-folder", required=True)
    parser.add_argument("--browser", action="store_true",
                        help="open the page in Chromium, alone; the other tests otherwise")
    ARGS, rest = parser.parse_known_args()
    if ARGS.browser:
        missing = headless_chromium.missing()
        if missing:
            print("results site: the page is not opened in a browser: it needs the Debian "
                  "packages " + " ".join(missing))
            sys.exit(SKIPPED)
    selected = (["InABrowser", "InABrowserDriven"] if ARGS.browser
                else ["Reading", "Marking", "Grouping", "Writing", "HostileText"])
    unittest.main(argv=[sys.argv[0], "-v", *selected, *rest])
