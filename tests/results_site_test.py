#!/usr/bin/env python3
"""scenebench-site: its reading of reports, comparisons and fleets (the small
reports in tests/site_fixtures/), the INVALID marking and the grouping; the
site written all or nothing; and the page in a real browser (Debian's
chromium, headless): every machine named, the INVALID report marked, the
medians those of the reports, no console error, no request outside the
site's folder, and a screenshot."""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the browser's test
FIXTURES = os.path.join(os.path.dirname(os.path.realpath(__file__)), "site_fixtures")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from scenebench_tools import site_data, site_inputs  # noqa: E402 (the tools' package, found above)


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
        self.assertEqual(kinds, ["comparison", "fleet", "report", "report", "report", "report"])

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


class Marking(unittest.TestCase):
    def test_invalid_reports_have_their_reason_and_no_timing(self):
        claims_valid = fixture("gamma-wrong-total")
        says_invalid = dict(fixture("beta"), valid=False, invalid_because="total 7 is wrong")
        no_known_total = dict(fixture("beta"), known_total=None)
        cases = [(claims_valid, "run threads=1 repetition=2 printed total 7"),
                 (says_invalid, "total 7 is wrong"),
                 (no_known_total, "names no known total"),
                 (fixture("alpha-old"), None)]
        for report, reason in cases:
            with self.subTest(reason=reason):
                row = site_data.machine(site_inputs.Input("report", "x/report.json", report))
                if reason is None:
                    self.assertIsNone(row["invalid"])
                    self.assertEqual(row["one_thread"]["median"], 2.85)
                else:
                    self.assertIn(reason, row["invalid"])
                    self.assertNotIn("one_thread", row)

    def test_fleet_ranks_are_marked(self):
        fleet = site_data.fleets(site_inputs.read_inputs([os.path.join(FIXTURES, "fleet")]))[0]
        self.assertEqual([r["verdict"] for r in fleet["ranks"]], ["ok", "ok", "SLOW", "SQUEEZED"])
        self.assertIsNone(fleet["invalid"])


class Grouping(unittest.TestCase):
    def test_history_of_a_host_with_several_builds(self):
        rows = site_data.machines(site_inputs.read_inputs([FIXTURES]))
        histories = site_data.histories(rows)
        self.assertEqual(list(histories), ["alpha"], "beta has one report; gamma's is invalid")
        self.assertEqual([r["date"][:10] for r in histories["alpha"]],
                         ["2026-12-01", "2026-12-20"])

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
        rows = site_data.machines(site_inputs.read_inputs([FIXTURES]))
        self.assertEqual(site_data.differing_settings(rows),
                         ["openmp_proc_bind", "openmp_places", "openmp_environment"],
                         "beta's report, of schema 2, has none of them")


class Writing(unittest.TestCase):
    def test_writes_a_site_and_replaces_it_only_when_forced(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "site")
            result = site(FIXTURES, "--out", out)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(out, "index.html")) as f:
                page = f.read()
            for name in ("alpha (alpha-old)", "alpha (alpha-new)", "beta (beta)",
                         "gamma (gamma-wrong-total)"):
                self.assertIn(name, page)
            self.assertEqual(sorted(os.listdir(os.path.join(out, "charts"))),
                             ["history-1.svg", "report-1.svg", "report-2.svg", "report-3.svg",
                              "side-by-side.svg"], "no chart of the invalid report")
            again = site(FIXTURES, "--out", out)
            self.assertEqual(again.returncode, 2)
            self.assertIn("already holds a site; pass --force", again.stderr)
            self.assertEqual(site(FIXTURES, "--out", out, "--force").returncode, 0)
            self.assertEqual(sorted(os.listdir(tmp)), ["site"], "no temporary folder left")

    def test_bad_input_or_a_folder_in_the_way_writes_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.json")
            with open(bad, "w") as f:
                f.write("{")
            other = os.path.join(tmp, "other")
            os.mkdir(other)
            open(os.path.join(other, "notes.txt"), "w").close()
            cases = [([FIXTURES, bad, "--out", os.path.join(tmp, "a", "site")],
                      f"scenebench-site: {bad}: not JSON"),
                     ([FIXTURES, "--out", other, "--force"], "holds files that are not a site"),
                     ([], "the following arguments are required")]
            for args, message in cases:
                with self.subTest(args=args):
                    result = site(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(message, result.stderr.splitlines()[0])
            self.assertEqual(sorted(os.listdir(tmp)), ["bad.json", "other"])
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


def page_requests(net_log):
    """The URLs that pages asked the network for, in Chromium's net log: the
    requests a page starts have its origin ("null" for file://) as their
    initiator; the browser's own traffic has none. Files are not in the log."""
    with open(net_log) as f:
        log = json.load(f)
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [event["params"]["url"] for event in log["events"]
            if event["type"] == start and "url" in event.get("params", {})
            and event["params"].get("initiator") != "not an origin"]


class InABrowser(unittest.TestCase):
    def test_the_page_in_headless_chromium(self):
        chromium = shutil.which("chromium")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "site")
            self.assertEqual(site(FIXTURES, "--out", out).returncode, 0)
            url = "file://" + os.path.join(out, "index.html")
            net_log = os.path.join(tmp, "net-log.json")
            # The browser's own traffic off, so that every request logged is the page's.
            common = [chromium, "--headless", "--no-sandbox", "--disable-gpu",
                      "--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync", "--disable-default-apps",
                      "--disable-domain-reliability", "--no-default-browser-check",
                      f"--user-data-dir={os.path.join(tmp, 'profile')}",
                      "--enable-logging=stderr", "--v=0", f"--log-net-log={net_log}"]
            dom = subprocess.run(common + ["--dump-dom", url], capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
            page = dom.stdout
            for name in ("alpha (alpha-old)", "alpha (alpha-new)", "beta (beta)",
                         "gamma (gamma-wrong-total)"):
                self.assertEqual(len(re.findall(rf'data-machine="">{re.escape(name)}<', page)), 1,
                                 name)
            self.assertEqual(len(re.findall(r'data-machine-invalid="">INVALID: run threads=1 '
                                            r"repetition=2 printed total 7", page)), 1)
            # The medians at one thread, in the machines' table, as the reports have them.
            for name in ("alpha-old", "alpha-new", "beta"):
                median = statistics.median(r["wall_seconds"] for r in fixture(name)["runs"]
                                           if r["threads"] == 1)
                row = re.search(rf'<tr data-report="\d+"><td><a [^>]*>[^<]*\({name}\)</a>.*?</tr>',
                                page)
                self.assertIsNotNone(row, name)
                self.assertIn(f'data-value="{median}"', row[0], name)
            console = [line for line in dom.stderr.splitlines() if "CONSOLE" in line]
            self.assertEqual(console, [], "the console is silent")
            self.assertEqual(page_requests(net_log), [], "no request leaves the site's folder")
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
            self.assertEqual(page_requests(control_log), ["http://192.0.2.1/x.png"])
            self.assertIn('CONSOLE', seen.stderr)
            shot = os.path.join(ARGS.screenshot_folder, "results-site.png")
            result = subprocess.run(common + ["--window-size=1280,1600",
                                              f"--screenshot={shot}", url],
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            self.assertGreater(os.path.getsize(shot), 10000)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="tools/results_site.py")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--screenshot-folder", required=True)
    parser.add_argument("--browser", action="store_true",
                        help="open the page in Chromium, alone; the other tests otherwise")
    ARGS, rest = parser.parse_known_args()
    if ARGS.browser and shutil.which("chromium") is None:
        print("results site: Chromium is not installed (Debian: chromium): "
              "the page is not opened in a browser")
        sys.exit(SKIPPED)
    selected = ["InABrowser"] if ARGS.browser else ["Reading", "Marking", "Grouping", "Writing"]
    unittest.main(argv=[sys.argv[0], "-v", *selected, *rest])
