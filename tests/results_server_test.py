"""The results server and its uploader, against a throwaway PostgreSQL and
a server on a free loopback port: uploads stored once and answered as
documented, bad and hostile input refused or kept as written, tokens kept
hashed, 16 uploaders at once, and the server killed or its database stopped
in mid-load without a report lost or half stored; its metrics and
notifications. Skipped, naming the packages, where PostgreSQL, the
server's Python packages, aiosmtpd or Prometheus are missing (under
CI=true, which installs them, that fails instead)."""

import argparse
import copy
import csv
import io
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from xml.etree import ElementTree

ARGS = None
SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "site_fixtures")
STARTUP_SECONDS = 60


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return json.load(f)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def body(data, **options):
    return json.dumps(data, **options).encode("utf-8")


class Server:
    """scenebench-server serve on a free loopback port, stopped by its pid."""

    def __init__(self, *database, port=0, private=False, log=None, upload_rate="1000/second",
                 env=None, options=()):
        # The tests upload far faster than a centre's nodes do: their own rate.
        command = [sys.executable, ARGS.server, "serve", *database,
                   "--listen", f"127.0.0.1:{port}", "--upload-rate", upload_rate, *options] + (
                       ["--private"] if private else [])
        self.log = log or tempfile.TemporaryFile(mode="w+")
        self.log_text = None
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log,
                                        text=True, start_new_session=True,
                                        env={**os.environ, **(env or {})})
        line = self.process.stdout.readline()
        if "answering on" not in line:
            self.stop()
            self.log.seek(0)
            raise RuntimeError(f"the server did not start: {line}{self.log.read()}")
        self.url = line.split("answering on ")[1].strip()
        self.port = int(self.url.rsplit(":", 1)[1])

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self.log.closed:
            self.process.stdout.close()
            self.log.seek(0)
            self.log_text = self.log.read()
            self.log.close()
        return self.process.returncode

    def logged(self):
        """What the server wrote on its standard error, once stopped."""
        return self.log_text

    def log_so_far(self):
        self.log.seek(0)
        return self.log.read()


def request(url, data=None, token=None, method=None, headers=None):
    """(status, headers, body) of one request."""
    headers = dict(headers or {})
    if token is not None:
        headers["Authorization"] = f"Bearer {token}"
    req = urllib.request.Request(url, data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=60) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


class WithServer(unittest.TestCase):
    """One database and one server for the class's tests, and a token."""

    @classmethod
    def setUpClass(cls):
        cls.database = throwaway_postgresql.ThrowawayPostgreSQL().start()
        try:
            cls.server = Server("--database", cls.database.url)
            cls.token = cls.add_token("uploader")
        except BaseException:
            cls.database.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.database.stop()

    def sql(self, query, parameters=()):
        """The rows of one query, on a connection of its own (the database may
        have been restarted since the last)."""
        import psycopg
        with psycopg.connect(self.database.url, autocommit=True) as conn:
            return conn.execute(query, parameters).fetchall()

    @classmethod
    def add_token(cls, name, scope="upload"):
        result = subprocess.run([sys.executable, ARGS.server, "token", "add", name,
                                 "--scope", scope, "--database", cls.database.url],
                                capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr
        return result.stdout.strip()

    def count(self):
        return self.sql("SELECT count(*) FROM reports")[0][0]

    def upload(self, data, token="default", **headers):
        status, answer_headers, answer = request(
            f"{self.server.url}/api/v1/reports", data=data,
            token=self.token if token == "default" else token, headers=headers)
        self.assertNotIn(b"Traceback", answer)
        return status, answer_headers, json.loads(answer) if answer else None


class Uploads(WithServer):
    def test_a_report_is_stored_once_however_it_is_written(self):
        report = fixture("alpha-new/report.json")
        report["context"]["host_name"] = "once"
        status, _, first = self.upload(body(report))
        self.assertEqual(status, 201, first)
        self.assertTrue(first["valid"])
        self.assertIsNone(first["invalid_because"])
        status, _, again = self.upload(body(report, indent=4, sort_keys=True))
        self.assertEqual((status, again["id"], again["sha256"]),
                         (200, first["id"], first["sha256"]))
        runs = self.sql("SELECT count(*) FROM runs WHERE report_id = %s", (first["id"],))[0][0]
        self.assertEqual(runs, len(report["runs"]))
        status, _, stored = request(f"{self.server.url}/api/v1/reports/{first['id']}")
        self.assertEqual((status, stored), (200, body(report)), "the JSON as first uploaded")

    def test_every_kind_and_a_wrong_total(self):
        cases = [("comparison/comparison.json", True), ("fleet/fleet.json", True),
                 ("gamma-wrong-total/report.json", False)]
        for name, valid in cases:
            with self.subTest(name):
                status, _, answer = self.upload(body(fixture(name)))
                self.assertIn(status, (200, 201), answer)
                self.assertEqual(answer["valid"], valid, answer)
        listed = request(f"{self.server.url}/api/v1/reports?host=gamma")[2]
        gamma = json.loads(listed)["reports"]
        self.assertEqual([r["valid"] for r in gamma], [False])
        self.assertIn("not the known total", gamma[0]["invalid_because"])
        # A fleet whose rank printed a wrong total, though it says all were right.
        fleet = fixture("fleet/fleet.json")
        fleet["ranks"][0]["totals"][0] += 1
        status, _, answer = self.upload(body(fleet))
        self.assertEqual((status, answer["valid"]), (201, False), answer)
        self.assertIn("rank 0", answer["invalid_because"])

    def test_a_time_that_cannot_be_a_time_is_invalid_and_no_point(self):
        report = fixture("alpha-new/report.json")
        report["context"]["host_name"] = "zero-time"
        report["runs"][2]["wall_seconds"] = 0
        status, _, answer = self.upload(body(report))
        self.assertEqual((status, answer["valid"]), (201, False), answer)
        run = report["runs"][2]
        self.assertIn(f"run threads={run['threads']} repetition={run['repetition']}: "
                      "wall_seconds 0 is not a time", answer["invalid_because"])
        self.assertEqual(self.sql("SELECT count(*) FROM points WHERE report_id = %s",
                                  (answer["id"],))[0][0], 0)

    def test_bad_input_is_refused_and_nothing_stored(self):
        report = fixture("beta/report.json")
        wrong_type = copy.deepcopy(report)
        wrong_type["runs"][0]["threads"] = "four"
        revoked = self.add_token("revoked")
        subprocess.run([sys.executable, ARGS.server, "token", "revoke", "revoked",
                        "--database", self.database.url], check=True, capture_output=True)
        cases = [
            ("not JSON", b"elapsed: 3 seconds.", "default", 400),
            ("truncated", body(report)[:-20], "default", 400),
            ("nested 100,000 deep", b"[" * 100000 + b"]" * 100000, "default", 400),
            ("a number of 5,000 digits", b'{"schema": 1' + b"0" * 5000 + b"}", "default", 400),
            ("a number beyond a double",
             body(report).replace(b'"repeat": ', b'"repeat": 1e999, "x": '), "default", 400),
            ("NaN", b'{"schema": NaN}', "default", 400),
            ("invalid UTF-8", b'{"schema": "\xff\xfe"}', "default", 400),
            ("an array", b"[1, 2]", "default", 422),
            ("unknown schema", b'{"schema": "scenebench-fruit/1"}', "default", 422),
            ("a wrong type", body(wrong_type), "default", 422),
            ("a NUL in a string", body({**report, "label": "a\u0000b"}), "default", 422),
            ("6 MB", b'{"schema": "' + b"x" * (6 * 1024 * 1024) + b'"}', "default", 413),
            ("no token", body(report), None, 401),
            ("a wrong token", body(report), "not-a-token", 401),
            ("a revoked token", body(report), revoked, 401),
        ]
        before = self.count()
        for name, data, token, expected in cases:
            with self.subTest(name):
                status, _, answer = self.upload(data, token=token)
                self.assertEqual(status, expected, answer)
                self.assertIsInstance(answer.get("error"), str)
        self.assertEqual(self.count(), before, "nothing stored")

    def test_hostile_strings_are_kept_as_written_and_harm_nothing(self):
        hostile = ["'; DROP TABLE reports; --", "`rm -rf /`", "<script>alert(1)</script>",
                   "\"quoted\" \\ back", "zwölf \u202e", "$(reboot)"]
        for i, text in enumerate(hostile):
            with self.subTest(text=text):
                report = fixture("alpha-old/report.json")
                report["context"]["host_name"] = text
                report["context"]["compiler"] = text
                status, _, answer = self.upload(body(report))
                self.assertEqual(status, 201, answer)
                stored = request(f"{self.server.url}/api/v1/reports/{answer['id']}")[2]
                self.assertEqual(json.loads(stored)["context"]["host_name"], text)
                machines = json.loads(request(f"{self.server.url}/api/v1/machines")[2])
                self.assertIn(text, [m["host"] for m in machines["machines"]])
                listed = request(f"{self.server.url}/api/v1/reports?host="
                                 + urllib.parse.quote(text))[2]
                self.assertEqual([r["id"] for r in json.loads(listed)["reports"]],
                                 [answer["id"]])
        self.assertGreater(self.count(), 0, "the reports table is still there")
        status, headers, _ = request(f"{self.server.url}/api/v1/machines")
        self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        self.assertEqual(headers["Content-Type"], "application/json")

    def test_reads(self):
        self.upload(body(fixture("alpha-later/report.json")))
        cases = [("/api/v1/machines", 200, "machines"),
                 ("/api/v1/reports?host=alpha&since=2026-12-25", 200, "reports"),
                 ("/api/v1/reports?since=yesterday", 400, "error"),
                 ("/api/v1/reports/999999", 404, "error"),
                 ("/api/v1/regressions", 200, "regressions"),
                 ("/api/v1/nothing", 404, "error")]
        for path, expected, member in cases:
            with self.subTest(path):
                status, _, answer = request(self.server.url + path)
                self.assertEqual(status, expected, answer)
                self.assertIn(member, json.loads(answer))
        since = json.loads(request(f"{self.server.url}/api/v1/reports?host=alpha&"
                                   "since=2026-12-25")[2])["reports"]
        self.assertTrue(since and all(r["date_utc"] >= "2026-12-25" for r in since), since)
        self.assertEqual(set(since[0]), {"id", "sha256", "host", "kind", "valid",
                                         "invalid_because", "date_utc"})

    def test_a_step_in_a_series_is_a_regression(self):
        # Twelve nightly reports of one machine, the last six 20% slower.
        ids = []
        for data in stepped("stepped"):
            status, _, answer = self.upload(data)
            self.assertEqual(status, 201, answer)
            ids.append(answer["id"])
        found = [r for r in json.loads(request(f"{self.server.url}/api/v1/regressions")[2])
                 ["regressions"] if r["host"] == "stepped"]
        self.assertEqual({r["first_report"] for r in found}, {ids[6]}, found)
        for r in found:
            self.assertAlmostEqual(r["ratio"], 1.2, delta=0.02)
            self.assertLess(r["p_value"], 0.001)
            self.assertGreater(r["after_median"], r["before_median"])
            self.assertFalse(r["expected"])
        self.assertEqual(set(found[0]), {"id", "series", "kind", "host", "threads", "change",
                                         "before_median", "after_median", "ratio", "ratio_low",
                                         "ratio_high", "p_value", "slope", "slope_low",
                                         "slope_high", "slope_per_day", "first_report",
                                         "last_report", "expected", "note"})
        self.assertEqual({r["change"] for r in found}, {"step"})
        # Marked expected (a planned upgrade) by an admin token only.
        mark = f"{self.server.url}/api/v1/regressions/{found[0]['id']}/expected"
        admin = self.add_token("stepped-admin", "admin")
        yes = json.dumps({"expected": True, "note": "<b>new firmware</b>"}).encode()
        cases = [(self.token, yes, 403), (None, yes, 401), (admin, b'{"expected": "yes"}', 400),
                 (admin, yes, 200)]
        for token, data, expected in cases:
            status, _, _ = request(mark, data=data, token=token,
                                   headers={"Content-Type": "application/json"})
            self.assertEqual(status, expected)
        self.assertEqual(request(f"{self.server.url}/api/v1/regressions/999999/expected",
                                 data=yes, token=admin,
                                 headers={"Content-Type": "application/json"})[0], 404)
        marked = {r["id"]: r["expected"] for r in json.loads(
            request(f"{self.server.url}/api/v1/regressions")[2])["regressions"]}
        self.assertTrue(marked[found[0]["id"]])
        # An admin's search of the whole series finds the same change, its
        # mark kept.
        search = subprocess.run([sys.executable, ARGS.server, "search", "--series",
                                 str(found[0]["series"]), "--database", self.database.url],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(search.returncode, 0, search.stderr)
        self.assertIn("1 series searched over all their points: 1 change(s)", search.stdout)
        again = {r["id"]: (r["first_report"], r["expected"]) for r in json.loads(
            request(f"{self.server.url}/api/v1/regressions")[2])["regressions"]}
        self.assertEqual(again[found[0]["id"]], (ids[6], True))

    def test_a_node_slower_across_fleets_is_a_regression(self):
        # Twelve nightly fleets of four nodes; one node 20% slower from the
        # seventh on, the others steady.
        ids = []
        for night in range(12):
            fleet = fixture("fleet/fleet.json")
            for node in fleet["nodes"].values():
                node["date_utc"] = f"2026-10-{night + 1:02d}T03:00:00Z"
            for rank in fleet["ranks"]:
                rank["node"] = rank["host"] = f"fleetnode{rank['rank']}"
                noise = 1 + 0.004 * ((night * 7 + rank["rank"]) % 5 - 2)
                slower = 1.2 if rank["rank"] == 2 and night >= 6 else 1.0
                rank["median_wall_seconds"] = round(noise * slower, 6)
                rank["ratio_to_fleet_median"] = rank["median_wall_seconds"]  # its median ~1 s
            status, _, answer = self.upload(body(fleet))
            self.assertEqual((status, answer["valid"]), (201, True), answer)
            ids.append(answer["id"])
        found = [r for r in json.loads(request(f"{self.server.url}/api/v1/regressions")[2])
                 ["regressions"] if r["host"].startswith("fleetnode")]
        self.assertEqual([(r["kind"], r["host"], r["first_report"]) for r in found],
                         [("node", "fleetnode2", ids[6])], found)
        self.assertAlmostEqual(found[0]["ratio"], 1.2, delta=0.02)
        series = json.loads(request(f"{self.server.url}/api/v1/series/{found[0]['series']}")[2])
        self.assertEqual(len(series["points"]), 12)
        self.assertEqual((series["description"]["kind"], series["measure"]),
                         ("node", "ratio to its kind's median"))

    def test_a_whole_kind_slower_across_fleets_is_one_regression(self):
        # Twelve nightly fleets with kinds, every node 20% slower from the
        # seventh on (a new OS kernel on all of them): one change, the
        # kind's, and none of a node's.
        ids = []
        for night in range(12):
            fleet = fixture("fleet/fleet.json")
            fleet["schema"] = "scenebench-fleet-report/4"
            slower = 1.2 if night >= 6 else 1.0
            for node in fleet["nodes"].values():
                node["date_utc"] = f"2026-09-{night + 1:02d}T03:00:00Z"
            for rank in fleet["ranks"]:
                rank["node"] = rank["host"] = f"kindnode{rank['rank']}"
                noise = 1 + 0.004 * ((night * 7 + rank["rank"]) % 5 - 2)
                rank["median_wall_seconds"] = round(noise * slower, 6)
                rank.update(kind=1, ratio_to_kind_median=round(noise, 6), component=None)
            fleet["kinds"] = [{"kind": 1, "description": "kindnodes", "processor": "EPYC",
                               "usable_processors": 2, "threads": 2, "kernel_release": "Linux",
                               "ranks": "0-3", "rank_count": 4, "nodes": "kindnode[0-3]",
                               "node_count": 4, "components": [], "judged": True,
                               "median_wall_seconds": slower, "ratio_to_fastest_kind": 1.0}]
            status, _, answer = self.upload(body(fleet))
            self.assertEqual((status, answer["valid"]), (201, True), answer)
            ids.append(answer["id"])
        found = [r for r in json.loads(request(f"{self.server.url}/api/v1/regressions")[2])
                 ["regressions"] if "kindnode" in (r["host"] or "")]
        self.assertEqual([(r["kind"], r["host"], r["first_report"]) for r in found],
                         [("kind", "kindnodes", ids[6])], found)

    def test_tokens_are_kept_hashed_and_never_logged(self):
        admin = self.add_token("admin", "admin")
        self.assertEqual(self.upload(body(fixture("beta/report.json")), token=admin)[0] // 100, 2)
        rows = self.sql("SELECT name, scope, encode(sha256, 'hex') FROM tokens")
        dump = json.dumps([list(r) for r in rows])
        for token in (self.token, admin):
            self.assertNotIn(token, dump)
            self.assertNotIn(token, self.server.log_so_far())
        listed = subprocess.run([sys.executable, ARGS.server, "token", "list", "--database",
                                 self.database.url], capture_output=True, text=True, check=True)
        self.assertRegex(listed.stdout, r"(?m)^admin\tadmin\tmade .*\tin use$")
        self.assertNotIn(admin, listed.stdout)
        taken = subprocess.run([sys.executable, ARGS.server, "token", "add", "admin",
                                "--database", self.database.url], capture_output=True, text=True)
        self.assertEqual(taken.returncode, STATUS["usage"], taken.stderr)

    def test_private_reads_need_a_token(self):
        private = Server("--database", self.database.url, private=True)
        try:
            self.assertEqual(request(f"{private.url}/api/v1/machines")[0], 401)
            self.assertEqual(request(f"{private.url}/api/v1/machines", token=self.token)[0], 200)
        finally:
            self.assertEqual(private.stop(), 0)


# A host and a compiler that would be markup, SQL or a command if not escaped.
HOSTILE = "</script><script>alert(1)</script>'; DROP TABLE reports; --"
SHOWN = "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#39;; DROP TABLE reports; --"
LINK = re.compile(r'(?:href|src|data-src)="([^"#]+)"')


def summarised(report):
    """report with its summary made again from its runs, as the scaling
    report makes it: a report whose runs a test changed, and whose summary
    it left, says what its runs do not, and is INVALID."""
    by_threads = {}
    for run in report["runs"]:
        by_threads.setdefault(run["threads"], []).append(run["wall_seconds"])
    base = statistics.median(by_threads[1])
    report["summary"] = [
        {"threads": n, "median_wall_seconds": round(statistics.median(w), 6),
         "speedup": round(base / statistics.median(w), 6),
         "efficiency": round(base / statistics.median(w) / n, 6),
         "static_division_bound": round(100 / -(-100 // n), 6)}
        for n, w in sorted(by_threads.items())]
    return report


def stepped(host, nights=12):
    """Nightly reports of the machine host (its compiler named the same), the
    second half 20% slower."""
    for night in range(nights):
        report = fixture("alpha-new/report.json")
        report["context"]["host_name"] = host
        report["context"]["compiler"] = host
        report["context"]["date_utc"] = f"2026-11-{night + 1:02d}T02:00:00Z"
        factor = (1.2 if night >= nights // 2 else 1.0) * (1 + 0.004 * ((night * 7) % 5 - 2))
        for run in report["runs"]:
            run["wall_seconds"] = round(run["wall_seconds"] * factor, 9)
        yield body(summarised(report))


class WithPages(WithServer):
    """A server holding every kind of report, a hostile machine's series with
    a step, and two fleets of the same nodes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.uploaded = {}
        later = fixture("fleet/fleet.json")
        for node in later["nodes"].values():
            node["date_utc"] = "2027-01-01T00:00:00Z"
        files = [os.path.join(root, name) for root, _, names in os.walk(FIXTURES)
                 for name in names if name.endswith(".json")]
        for data in ([read_bytes(path) for path in sorted(files)] + list(stepped(HOSTILE))
                     + [body(later)]):
            status, _, answer = request(f"{cls.server.url}/api/v1/reports", data=data,
                                        token=cls.token)
            assert status in (200, 201), answer
            cls.uploaded[json.loads(answer)["sha256"]] = data

    def page(self, path):
        status, headers, page = request(self.server.url + path)
        self.assertEqual(status, 200, path)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        return headers, page.decode()


class Pages(WithPages):
    def pages(self):
        sha = next(sha for sha, data in self.uploaded.items() if b'"alpha"' in data)
        series = self.sql("SELECT s.id FROM series s JOIN machines m ON m.id = s.machine_id "
                          "WHERE m.host = %s ORDER BY s.id LIMIT 1", (HOSTILE,))[0][0]
        node = fixture("fleet/fleet.json")["ranks"][0]["host"]
        node_series = self.sql("SELECT id FROM series WHERE description->>'host' = %s",
                               (node,))[0][0]
        ids = [r[0] for r in self.sql("SELECT id FROM reports WHERE kind = 'report' "
                                      "ORDER BY id LIMIT 3")]
        return ["/", "/fleets/", "/regressions/", f"/reports/{sha}/", f"/reports/{sha[:12]}/",
                "/machines/alpha/", f"/machines/{urllib.parse.quote(HOSTILE, safe='')}/",
                f"/series/{series}/", f"/series/{node_series}/",
                f"/nodes/{urllib.parse.quote(node, safe='')}/",
                "/side-by-side/" + "+".join(map(str, ids)) + "/"]

    def test_every_page_and_all_beside_it(self):
        for path in self.pages():
            with self.subTest(path):
                headers, page = self.page(path)
                policy = headers["Content-Security-Policy"]
                self.assertNotIn("unsafe-inline", policy)
                self.assertRegex(policy, r"script-src 'sha256-[A-Za-z0-9+/=]+'")
                links = set(LINK.findall(page))
                self.assertTrue(any(link.startswith("tables/") for link in links), path)
                for link in sorted(links):
                    url = urllib.parse.urljoin(self.server.url + path, link)
                    status, got, content = request(url)
                    self.assertEqual(status, 200, link)
                    if link.startswith("tables/"):
                        # The table's rows, every one, as CSV.
                        key = link[len("tables/"):-len(".csv")]
                        shown = page[page.index(f'<table id="{key}"'):]
                        shown = shown[:shown.index("</table>")]
                        rows = list(csv.reader(io.StringIO(content.decode())))
                        self.assertEqual(len(rows), shown.count("<tr"), link)
                        self.assertEqual(got["Content-Type"], "text/csv; charset=utf-8")
                    elif link.startswith("charts/"):
                        self.assertEqual(got["Content-Type"], "image/svg+xml; charset=utf-8")
                        tags = {e.tag.split("}")[-1]
                                for e in ElementTree.fromstring(content).iter()}
                        self.assertNotIn("script", tags, link)
                    elif link.startswith("data/"):
                        self.assertIn(content, self.uploaded.values(), "as uploaded")
                    else:
                        self.assertEqual(got["Content-Type"], "text/html; charset=utf-8", link)

    def test_hostile_text_is_shown_escaped(self):
        for path in ("/", f"/machines/{urllib.parse.quote(HOSTILE, safe='')}/", "/regressions/"):
            with self.subTest(path):
                _, page = self.page(path)
                self.assertNotIn("<script>alert", page)
                self.assertEqual(page.count("<script>"), 1, "the page's own script alone")
                self.assertTrue(SHOWN in page, "shown as written, escaped")
        self.assertGreater(self.count(), 0, "the reports table is still there")

    def test_the_regressions_page_and_its_marks(self):
        changes = [r for r in json.loads(request(f"{self.server.url}/api/v1/regressions")[2])
                   ["regressions"] if r["host"] == HOSTILE]
        self.assertEqual(len(changes), 2, "one at 1 thread, one at the most threads")
        admin = self.add_token("pages-admin", "admin")
        status, _, _ = request(f"{self.server.url}/api/v1/regressions/{changes[0]['id']}/expected",
                               data=json.dumps({"expected": True, "note": "<b>firmware</b>"})
                               .encode(), token=admin, headers={"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        _, page = self.page("/regressions/")
        rows = re.findall(r"<tr>(.*?)</tr>", page[page.index('<table id="regressions"'):], re.S)
        mine = [r for r in rows if SHOWN in r]
        self.assertEqual(len(mine), 2)
        for row in mine:
            self.assertIn(">slower<", row)
            self.assertEqual(len(re.findall(r'href="/reports/[0-9a-f]{64}/"', row)), 2,
                             "the reports on either side")
        self.assertEqual(sum("expected" in r and "&lt;b&gt;firmware&lt;/b&gt;" in r
                             for r in mine), 1)
        series = json.loads(request(f"{self.server.url}/api/v1/series/{changes[0]['series']}")[2])
        self.assertEqual(len(series["points"]), 12)
        self.assertEqual([c["id"] for c in series["change_points"]], [changes[0]["id"]])

    def test_what_is_not_there(self):
        cases = ["/reports/zz/", "/reports/000000000000/", "/machines/nobody/", "/series/999999/",
                 "/series/999999/tables/x.csv", "/side-by-side/a+b/", "/nodes/nobody/",
                 "/machines/alpha/charts/nothing.svg", "/machines/alpha/tables/nothing.csv",
                 "/machines/alpha/data/report-000000000000/report.json",
                 "/api/v1/series/999999"]
        for path in cases:
            with self.subTest(path):
                status, _, answer = request(self.server.url + path)
                self.assertEqual(status, 404, answer)
                self.assertNotIn(b"Traceback", answer)


class InABrowser(WithPages):
    def test_the_pages_in_headless_chromium(self):
        report = next(sha for sha, data in self.uploaded.items() if b'"beta"' in data)
        paths = ["/", f"/reports/{report}/", "/regressions/",
                 f"/machines/{urllib.parse.quote(HOSTILE, safe='')}/"]
        with tempfile.TemporaryDirectory() as folder:
            net_log = os.path.join(folder, "net-log.json")
            driver = headless_chromium.browser(net_log)
            try:
                for path in paths:
                    with self.subTest(path):
                        driver.get(self.server.url + path)
                        self.assertTrue(driver.title, path)
                        broken = driver.execute_script(
                            "return Array.from(document.images).filter("
                            "i => i.src && i.complete && i.naturalWidth === 0).map(i => i.src);")
                        self.assertEqual(broken, [], "every chart drawn")
                        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
                        self.assertEqual(errors, [], "no console error")
            finally:
                driver.quit()
            asked = headless_chromium.page_requests(net_log)
            self.assertTrue(asked)
            self.assertEqual([url for url in asked if not url.startswith(self.server.url + "/")],
                             [], "nothing from outside")


class TheUploader(WithServer):
    def test_one_line_a_file_and_its_status(self):
        with tempfile.TemporaryDirectory() as folder:
            token_file = os.path.join(folder, "token")
            with open(token_file, "w") as f:
                f.write(self.token + "\n")
            command = [sys.executable, ARGS.upload, "--server", self.server.url,
                       "--token-file", token_file]
            first = subprocess.run([*command, FIXTURES], capture_output=True, text=True)
            self.assertEqual(first.returncode, STATUS["wrong_total"], first.stderr)
            lines = first.stdout.splitlines()
            self.assertEqual(len(lines), 7, first.stdout)
            self.assertRegex(first.stdout, r"gamma-wrong-total/report.json: stored as report "
                                           r"\d+, INVALID: run threads=1")
            again = subprocess.run([*command, os.path.join(FIXTURES, "beta")],
                                   capture_output=True, text=True)
            self.assertEqual(again.returncode, 0)
            self.assertRegex(again.stdout, r"beta/report.json: already stored as report \d+")
            with open(os.path.join(folder, "bad.json"), "w") as f:
                f.write('{"schema": "scenebench-fruit/1"}')
            refused = subprocess.run([*command, os.path.join(folder, "bad.json")],
                                     capture_output=True, text=True)
            self.assertEqual(refused.returncode, STATUS["failed"])
            self.assertIn("bad.json: refused (422): unknown schema", refused.stdout)
            nobody = subprocess.run([sys.executable, ARGS.upload, "--token-file", token_file,
                                     "--retry-for", "1", "--server", "http://127.0.0.1:9",
                                     os.path.join(FIXTURES, "beta")], capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual(nobody.returncode, STATUS["failed"])
            self.assertIn("not sent: the server, not reached", nobody.stdout)
            no_token = subprocess.run([sys.executable, ARGS.upload, FIXTURES],
                                      capture_output=True, text=True,
                                      env={k: v for k, v in os.environ.items()
                                           if k != "SCENEBENCH_TOKEN_FILE"})
            self.assertEqual(no_token.returncode, STATUS["usage"])


def synthetic(hosts, uploader, index):
    """A valid scaling report of its own: a host per uploader (hosts, a prefix,
    and its number), its times those of a steady machine's night, a report's
    noise of up to 1% (a trend would be a change point at every step)."""
    report = fixture("alpha-new/report.json")
    report["context"]["host_name"] = f"{hosts}{uploader:02d}"
    noise = 1 + 0.01 * (((index * 7919 + uploader * 104729) % 1000) / 1000 - 0.5)
    for k, run in enumerate(report["runs"]):
        run["wall_seconds"] = round(run["wall_seconds"] * noise + (index * 16 + k) * 1e-9, 9)
    return body(summarised(report))


def load(server_url, token, hosts, uploaders, per_uploader, retry_for=60):
    """Every uploader's reports sent at once: {uploader: [(sha of answer or None,
    outcome, seconds)]}."""
    sys.path.insert(0, ARGS.tools)
    from scenebench_tools.upload.send import upload
    results = {u: [] for u in range(uploaders)}

    def uploader(u):
        for i in range(per_uploader):
            start = time.monotonic()
            outcome = upload(server_url, token, f"{hosts}{u}-{i}", synthetic(hosts, u, i),
                             retry_for)
            results[u].append((outcome, time.monotonic() - start))
    threads = [threading.Thread(target=uploader, args=(u,)) for u in range(uploaders)]
    for t in threads:
        t.start()
    return threads, results


def finish(threads):
    for t in threads:
        t.join(timeout=600)


class UnderLoad(WithServer):
    def half_stored(self):
        """Reports whose runs are not all there: none, where each upload is one transaction."""
        return self.sql(
            "SELECT count(*) FROM reports r WHERE kind = 'report' AND valid AND "
            "jsonb_array_length(body->'runs') <> (SELECT count(*) FROM runs WHERE report_id = r.id)"
        )[0][0]

    def assert_every_acknowledged_stored(self, results, hosts, per_host):
        outcomes = [o for rows in results.values() for o, _ in rows]
        self.assertEqual({o.result for o in outcomes} - {"stored", "already"}, set(),
                         [o.line for o in outcomes if o.result not in ("stored", "already")])
        acknowledged = {int(o.line.rsplit("as report ", 1)[1]) for o in outcomes}
        stored = {row[0] for row in self.sql(
            "SELECT r.id FROM reports r JOIN machines m ON m.id = r.machine_id "
            "WHERE m.host = ANY(%s)", (hosts,))}
        self.assertEqual(acknowledged, stored, "each acknowledged report stored, and no other")
        self.assertEqual(len(stored), len(hosts) * per_host, "each report once")
        self.assertEqual(self.half_stored(), 0, "nothing half stored")

    def test_sixteen_uploaders_at_once(self):
        before = self.count()
        threads, results = load(self.server.url, self.token, "many", 16, 250)
        finish(threads)
        outcomes = [o.result for rows in results.values() for o, _ in rows]
        seconds = sorted(s for rows in results.values() for _, s in rows)
        self.assertEqual(outcomes, ["stored"] * 4000)
        self.assertEqual(self.count() - before, 4000, "each stored once")
        print(f"measured: 16 uploaders of 250: p50 {1e3 * statistics.median(seconds):.1f} ms, "
              f"p99 {1e3 * seconds[int(0.99 * len(seconds))]:.1f} ms a report")
        threads, results = load(self.server.url, self.token, "many", 16, 250)
        finish(threads)
        self.assertEqual({o.result for rows in results.values() for o, _ in rows}, {"already"})
        self.assertEqual(self.count() - before, 4000, "sent again, none stored")
        self.assertEqual(self.half_stored(), 0)

    def test_the_server_killed_in_mid_load(self):
        port = self.server.port
        threads, results = load(self.server.url, self.token, "killed", 8, 40, retry_for=120)
        try:
            while sum(len(r) for r in results.values()) < 40:
                time.sleep(0.05)
            self.server.stop(signal.SIGKILL)
            time.sleep(1)
            type(self).server = Server("--database", self.database.url, port=port)
        finally:
            finish(threads)
        self.assert_every_acknowledged_stored(results, [f"killed{u:02d}" for u in range(8)], 40)

    def test_the_database_stopped_for_ten_seconds(self):
        threads, results = load(self.server.url, self.token, "paused", 8, 30, retry_for=120)
        answered = []
        try:
            while sum(len(r) for r in results.values()) < 30:
                time.sleep(0.05)
            self.database.pause()
            status, headers, _ = request(f"{self.server.url}/api/v1/reports",
                                         data=synthetic("paused", 99, 0), token=self.token)
            answered.append((status, headers.get("Retry-After")))
            time.sleep(10)
            self.database.resume()
        finally:
            finish(threads)
        self.assertEqual(answered, [(503, "5")])
        self.assertIsNone(self.server.process.poll(), "the server stayed up")
        self.assert_every_acknowledged_stored(results, [f"paused{u:02d}" for u in range(8)], 30)


def raw_answer(server, head, within=5.0):
    """(status, seconds) of the answer to a request's head alone, sent over a
    socket of its own, its body (where it declares one) never sent."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", server.port), timeout=within) as sock:
        sock.sendall(head)
        answer = b""
        while b"\r\n" not in answer:
            chunk = sock.recv(4096)
            if not chunk:
                break
            answer += chunk
    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.") else None
    return status, time.monotonic() - start


def upload_head(length, token=None):
    authorization = f"Authorization: Bearer {token}\r\n" if token else ""
    return (f"POST /api/v1/reports HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"{authorization}Content-Length: {length}\r\n\r\n").encode()


class HostileTraffic(WithServer):
    """What a campus network sends a service: each case its answer, bounded in
    time."""

    def test_idle_and_slow_sockets_lock_no_one_out(self):
        idle = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(150)]
        slow = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(120)]
        stop = threading.Event()

        def trickle():
            head = b"GET /api/v1/machines HTTP/1.1\r\nHost: x\r\nX-Padding: " + b"a" * 100
            for i in range(len(head)):
                if stop.wait(0.5):
                    return
                for sock in slow:
                    try:
                        sock.send(head[i:i + 1])
                    except OSError:
                        pass
        trickling = threading.Thread(target=trickle)
        trickling.start()
        try:
            time.sleep(1)
            worst = 0.0
            for _ in range(10):
                start = time.monotonic()
                self.assertEqual(request(f"{self.server.url}/api/v1/machines")[0], 200)
                worst = max(worst, time.monotonic() - start)
            self.assertLess(worst, 1.0, "another client answered within a second")
            print(f"measured: beside 150 idle and 120 slow sockets, the slowest of 10 reads "
                  f"{1e3 * worst:.1f} ms")
        finally:
            stop.set()
            trickling.join()
            for sock in idle + slow:
                sock.close()

    def test_a_body_is_refused_before_it_is_read(self):
        with tempfile.TemporaryDirectory() as spool:
            server = Server("--database", self.database.url, env={"TMPDIR": spool})
            try:
                cases = [
                    # what is declared, the token, the answer
                    (4_000_000, None, 401), (200_000_000, None, 401),
                    (200_000_000, self.token, 413), (4_000_000, "not-a-token", 401),
                ]
                for length, token, expected in cases:
                    with self.subTest(length=length, token=bool(token)):
                        status, seconds = raw_answer(server, upload_head(length, token))
                        self.assertEqual(status, expected)
                        self.assertLess(seconds, 1.0, "at once, without the body")
                # A client that sends its whole body first reads the refusal all the same.
                for token, expected in ((None, 401), (self.token, 413)):
                    status, _, answer = request(f"{server.url}/api/v1/reports",
                                                data=b"[" + b"0," * 3_000_000 + b"0]", token=token)
                    self.assertEqual(status, expected, answer)
                # The server's one folder there holds its workers' counts for /metrics.
                written = [n for n in os.listdir(spool)
                           if not n.startswith("scenebench-server-metrics-")]
                self.assertEqual(written, [], "nothing of them written to disk")
            finally:
                server.stop()

    def test_every_method_and_scope_checked(self):
        private = Server("--database", self.database.url, private=True)
        reader, admin = self.add_token("reader", "read"), self.add_token("traffic-admin", "admin")
        try:
            status, _, answer = request(f"{private.url}/api/v1/reports",
                                        data=body(fixture("beta/report.json")), token=self.token)
            self.assertIn(status, (200, 201), answer)
            report = json.loads(answer)["id"]
            upload = body(fixture("alpha-old/report.json"))
            cases = [
                # method, path, token, data, status
                ("HEAD", f"/api/v1/reports/{report}", None, None, 401),
                ("HEAD", "/machines/beta/", None, None, 401),
                ("OPTIONS", "/api/v1/machines", None, None, 401),
                ("GET", "/", "not-a-token", None, 401),
                ("PUT", "/api/v1/machines", None, None, 401),
                ("HEAD", f"/api/v1/reports/{report}", reader, None, 200),
                ("GET", "/machines/beta/", reader, None, 200),
                ("POST", "/api/v1/reports", reader, upload, 403),
                ("DELETE", f"/api/v1/reports/{report}", reader, None, 403),
                ("DELETE", f"/api/v1/reports/{report}", self.token, None, 403),
                ("POST", "/api/v1/regressions/1/expected", self.token, b"{}", 403),
                ("GET", "/api/v1/machines", self.token, None, 200),
                ("POST", "/api/v1/reports", admin, upload, None),  # stored, or stored already
                ("PUT", "/api/v1/machines", admin, None, 405),
            ]
            for method, path, token, data, expected in cases:
                with self.subTest(method=method, path=path, token=token and token[:4]):
                    status, headers, _ = request(private.url + path, data=data, token=token,
                                                 method=method)
                    if expected is None:
                        self.assertIn(status, (200, 201))
                    else:
                        self.assertEqual(status, expected)
                    if status == 401:
                        self.assertEqual(headers["WWW-Authenticate"], 'Bearer realm="scenebench"')
            # The scheme in any case.
            status, _, _ = request(f"{private.url}/api/v1/machines",
                                   headers={"Authorization": f"bEaReR {reader}"})
            self.assertEqual(status, 200)
        finally:
            private.stop()

    def test_what_a_report_says_of_itself_is_not_trusted(self):
        lying = fixture("alpha-new/report.json")
        lying["context"]["host_name"] = "liar"
        for entry in lying["summary"]:
            entry["median_wall_seconds"] = 0.001
        status, _, answer = self.upload(body(lying))
        self.assertEqual(status, 201, answer)
        self.assertFalse(answer["valid"])
        self.assertIn("its summary gives the median at 1 thread(s) as 0.001 s",
                      answer["invalid_because"])
        self.assertEqual(self.sql("SELECT count(*) FROM points WHERE report_id = %s",
                                  (answer["id"],))[0][0], 0, "no point of a series")
        # 3.0 where the schema says 3: the same report.
        whole = fixture("beta/report.json")
        whole["context"]["host_name"] = "whole-numbers"
        first = self.upload(body(whole))
        whole["repeat"] = float(whole["repeat"])
        again = self.upload(body(whole))
        self.assertEqual((first[0], again[0]), (201, 200))
        self.assertEqual(first[2]["id"], again[2]["id"])
        # A byte-order mark before the JSON is no part of it.
        self.assertEqual(self.upload(b"\xef\xbb\xbf" + body(whole))[0], 200)
        # A host's name longer than any host's.
        long_name = fixture("beta/report.json")
        long_name["context"]["host_name"] = "h" * 100_000
        status, _, answer = self.upload(body(long_name))
        self.assertEqual(status, 422, answer)
        self.assertIn("a host name of 100000 characters", answer["error"])

    def test_every_bad_path_answers_4xx_in_its_own_form(self):
        quote = fixture("beta/report.json")
        quote["context"]["host_name"] = "'quoted host"
        self.assertIn(self.upload(body(quote))[0], (200, 201))
        cases = [
            # path, status, the form of the answer
            ("/machines/%00/", 404, "text/html"), ("/nodes/%00/", 404, "text/html"),
            ("/side-by-side/%C2%B2/", 404, "text/html"), ("/nowhere/", 404, "text/html"),
            ("/machines/nobody/", 404, "text/html"), ("/api/v1/nowhere", 404, "application/json"),
            ("/api/v1/reports?limit=0", 400, "application/json"),
            ("/api/v1/reports?limit=1001", 400, "application/json"),
            ("/api/v1/reports?after=x", 400, "application/json"),
            ("/api/v1/machines?after=%FF%FF", 400, "application/json"),
            ("/api/v1/reports?order=sideways", 400, "application/json"),
            ("/api/v1/reports?host=%00", 404, "application/json"),
            ("/api/v1/reports?since=2027-01-01T00:00:00%2B23:59", 200, "application/json"),
            ("/api/v1/reports?since=someday", 400, "application/json"),
        ]
        for path, expected, form in cases:
            with self.subTest(path=path):
                status, headers, answer = request(self.server.url + path)
                self.assertEqual(status, expected, answer[:200])
                self.assertTrue(headers["Content-Type"].startswith(form), headers["Content-Type"])
                self.assertNotIn(b"Traceback", answer)
        # A chart of a label that starts with a quote is drawn.
        _, _, page = request(f"{self.server.url}/machines/%27quoted%20host/")
        charts = re.findall(r'src="(charts/[^"]+\.svg)"', page.decode())
        self.assertTrue(charts)
        for chart in charts:
            status, headers, _ = request(f"{self.server.url}/machines/%27quoted%20host/{chart}")
            self.assertEqual(status, 200, chart)
            self.assertTrue(headers["Content-Type"].startswith("image/svg+xml"), chart)

    def test_hosts_no_path_can_name_have_pages(self):
        for host in (".", "..", "two\nlines"):
            report = fixture("beta/report.json")
            report["context"]["host_name"] = host
            self.assertIn(self.upload(body(report))[0], (200, 201))
        _, _, page = request(f"{self.server.url}/")
        links = set(re.findall(r'href="(/machines/[^"]*)"', page.decode()))
        for host in (".", "..", "two\nlines"):
            with self.subTest(host=host):
                href = next(link for link in links if urllib.parse.parse_qs(
                    urllib.parse.urlsplit(link.replace("&amp;", "&")).query).get("host") == [host])
                status, _, shown = request(self.server.url + href.replace("&amp;", "&"))
                self.assertEqual(status, 200, href)
                self.assertIn(f"{host}: 1 of its newest report(s)".replace("\n", "\n"),
                              shown.decode().replace("&#10;", "\n"))

    def test_lists_page_by_keyset(self):
        for n in range(5):
            report = fixture("beta/report.json")
            report["context"]["host_name"] = f"paged{n}"
            self.assertIn(self.upload(body(report))[0], (200, 201))
        for order in ("newest", "oldest"):
            with self.subTest(order=order):
                seen, cursor = [], None
                while True:
                    query = f"limit=2&order={order}" + (f"&after={cursor}" if cursor else "")
                    status, _, answer = request(f"{self.server.url}/api/v1/reports?{query}")
                    self.assertEqual(status, 200)
                    page = json.loads(answer)
                    self.assertLessEqual(len(page["reports"]), 2)
                    seen += [r["id"] for r in page["reports"]]
                    cursor = page["next"]
                    if cursor is None:
                        break
                every = [row[0] for row in self.sql("SELECT id FROM reports ORDER BY id")]
                self.assertEqual(seen, every[::-1] if order == "newest" else every)
        machines, cursor = [], None
        while True:
            answer = json.loads(request(f"{self.server.url}/api/v1/machines?limit=1"
                                        + (f"&after={cursor}" if cursor else ""))[2])
            machines += [m["host"] for m in answer["machines"]]
            cursor = answer["next"]
            if cursor is None:
                break
        self.assertEqual(machines, sorted(row[0] for row in self.sql("SELECT host FROM machines")))

    def test_the_api_description_names_every_route(self):
        status, _, answer = request(f"{self.server.url}/api/v1/openapi.json")
        self.assertEqual(status, 200)
        described = {(re.sub(r"\{[^}]+\}", "{}", path), method.upper())
                     for path, methods in json.loads(answer)["paths"].items()
                     for method in methods}
        from scenebench_server.app import make_app
        routes = {(re.sub(r"<[^>]+>", "{}", rule.rule), method)
                  for rule in make_app("dbname=none").url_map.iter_rules()
                  if rule.rule.startswith("/api/")
                  for method in rule.methods - {"HEAD", "OPTIONS"}}
        self.assertEqual(described, routes)

    def test_csv_cells_run_nowhere(self):
        report = fixture("beta/report.json")
        report["context"]["host_name"] = '=HYPERLINK("http://evil.example/","click")'
        self.assertIn(self.upload(body(report))[0], (200, 201))
        _, _, table = request(f"{self.server.url}/tables/machines.csv")
        cells = [c for row in csv.reader(io.StringIO(table.decode())) for c in row]
        self.assertIn("'=HYPERLINK(\"http://evil.example/\",\"click\")", cells)
        self.assertFalse([c for c in cells if c.startswith(("=", "+", "@"))])
        self.assertTrue(all(c.isdigit() for c in cells[6:][::5][:3]), "counts stay numbers")

    def test_uploads_beyond_the_rate_wait(self):
        # Each worker counts on its own: one worker, so that the fourth is the one beyond.
        limited = Server("--database", self.database.url, upload_rate="3/minute",
                         options=("--workers", "1"))
        try:
            statuses = []
            for n in range(4):
                report = fixture("beta/report.json")
                report["context"]["host_name"] = f"rated{n}"
                status, headers, _ = request(f"{limited.url}/api/v1/reports", data=body(report),
                                             token=self.token)
                statuses.append(status)
            self.assertEqual(statuses[:3], [201] * 3)
            self.assertEqual(statuses[3], 429)
            self.assertTrue(headers["Retry-After"].isdigit(), headers)
        finally:
            limited.stop()


class TakingBack(WithServer):
    def test_a_report_taken_back_and_its_series_searched_again(self):
        admin = self.add_token("taker", "admin")
        ids = []
        for data in stepped("taken"):
            status, _, answer = self.upload(data)
            self.assertEqual(status, 201, answer)
            ids.append(answer["id"])

        def changes():
            return [r["first_report"] for r in json.loads(
                request(f"{self.server.url}/api/v1/regressions")[2])["regressions"]
                if r["host"] == "taken"]
        self.assertEqual(set(changes()), {ids[6]})
        delete = f"{self.server.url}/api/v1/reports/{ids[11]}"
        self.assertEqual(request(delete, token=self.token, method="DELETE")[0], 403)
        status, _, answer = request(delete, token=admin, method="DELETE")
        self.assertEqual(status, 200, answer)
        self.assertGreaterEqual(json.loads(answer)["series_searched"], 1)
        self.assertEqual(request(delete, token=admin, method="DELETE")[0], 404)
        self.assertEqual(request(f"{self.server.url}/api/v1/reports/{ids[11]}")[0], 404)
        self.assertEqual(self.sql("SELECT by_whom FROM deletions WHERE report_id = %s",
                                  (ids[11],)), [("taker",)])
        # Every report after the step taken back: the step goes with them.
        for report in ids[6:11]:
            self.assertEqual(request(f"{self.server.url}/api/v1/reports/{report}", token=admin,
                                     method="DELETE")[0], 200)
        self.assertEqual(changes(), [])
        self.assertEqual(self.sql("SELECT count(DISTINCT p.report_id) FROM points p JOIN reports r "
                                  "ON r.id = p.report_id JOIN machines m ON m.id = r.machine_id "
                                  "WHERE m.host = 'taken'")[0][0], 6, "the points of the rest")

    def test_prune_lists_first_then_takes_back(self):
        report = fixture("beta/report.json")
        report["context"]["host_name"] = "pruned"
        self.assertIn(self.upload(body(report))[0], (200, 201))
        time.sleep(2)
        before = self.count()

        def prune(*more):
            return subprocess.run([sys.executable, ARGS.server, "prune", "--older-than", "1s",
                                   *more, "--database", self.database.url],
                                  capture_output=True, text=True, timeout=300)
        dry = prune()
        self.assertEqual(dry.returncode, 0, dry.stderr)
        self.assertEqual(len(dry.stdout.splitlines()), before)
        self.assertIn("would be taken back (a dry run: --apply)", dry.stderr)
        self.assertEqual(self.count(), before, "a dry run takes nothing back")
        applied = prune("--apply")
        self.assertEqual(applied.returncode, 0, applied.stderr)
        self.assertEqual(self.count(), 0)
        self.assertEqual(self.sql("SELECT count(*) FROM deletions WHERE by_whom = 'prune'")[0][0],
                         before)


NGINX_WRAPPER = """\
pid nginx.pid;
error_log error.log;
{user}
events {{ worker_connections 256; }}
http {{
    access_log access.log;
    client_body_temp_path body;
    proxy_temp_path proxy;
    fastcgi_temp_path fastcgi;
    uwsgi_temp_path uwsgi;
    scgi_temp_path scgi;
    include site.conf;
}}
"""


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class BehindNginx(WithServer):
    """The site the package ships for Debian's nginx, in front of the server
    with a certificate made here: a foreground nginx whose every file is in
    the test's folder, on loopback, stopped by its pid."""

    def test_tls_in_front_and_its_limits(self):
        import shutil
        import ssl
        if not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")) or \
                not shutil.which("openssl"):
            self.skipTest("needs nginx and openssl")
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "1", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1",
                            "-keyout", os.path.join(folder, "key.pem"),
                            "-out", os.path.join(folder, "cert.pem")],
                           check=True, capture_output=True, timeout=60)
            with open(os.path.join(os.path.dirname(ARGS.tools), "packaging", "server",
                                   "nginx-site.conf")) as f:
                site = f.read()
            port = free_port()
            site = site.replace("server 127.0.0.1:8470;", f"server 127.0.0.1:{self.server.port};")
            site = re.sub(r"^\s*listen \[::\]:443 ssl;\n", "", site, flags=re.M)
            site = site.replace("listen 443 ssl;", f"listen 127.0.0.1:{port} ssl;")
            site = re.sub(r"ssl_certificate (\S+);", f"ssl_certificate {folder}/cert.pem;", site)
            site = re.sub(r"ssl_certificate_key (\S+);", f"ssl_certificate_key {folder}/key.pem;",
                          site)
            with open(os.path.join(folder, "site.conf"), "w") as f:
                f.write(site)
            with open(os.path.join(folder, "nginx.conf"), "w") as f:
                f.write(NGINX_WRAPPER.format(user="user root;" if os.geteuid() == 0 else ""))
            process = subprocess.Popen([nginx, "-p", folder + "/", "-c", "nginx.conf",
                                        "-g", "daemon off;"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, start_new_session=True)
            try:
                for _ in range(100):
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        break
                    except OSError:
                        self.assertIsNone(process.poll(), process.stderr.read() if
                                          process.poll() is not None else "")
                        time.sleep(0.1)
                context = ssl.create_default_context(cafile=os.path.join(folder, "cert.pem"))
                url = f"https://localhost:{port}"

                def through(path, data=None, token=None):
                    headers = {"Authorization": f"Bearer {token}"} if token else {}
                    req = urllib.request.Request(url + path, data=data, headers=headers)
                    try:
                        with urllib.request.urlopen(req, timeout=60, context=context) as answer:
                            return answer.status, answer.read()
                    except urllib.error.HTTPError as error:
                        return error.code, error.read()
                self.assertEqual(through("/api/v1/machines")[0], 200)
                report = fixture("beta/report.json")
                report["context"]["host_name"] = "through-nginx"
                self.assertEqual(through("/api/v1/reports", body(report), self.token)[0], 201)
                self.assertEqual(through("/api/v1/reports", body(report))[0], 401)
                self.assertEqual(through("/api/v1/reports", b" " * 6_000_000, self.token)[0],
                                 413, "refused by nginx itself")
                status, page = through("/machines/through-nginx/")
                self.assertEqual(status, 200)
                self.assertIn(b"through-nginx", page)
            finally:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                process.stderr.close()


def scraped(server, token=None, accept=None):
    """The metric families of one scrape of server's /metrics, by name."""
    from prometheus_client.openmetrics.parser import text_string_to_metric_families
    status, headers, answer = request(f"{server.url}/metrics", token=token,
                                      headers={"Accept": accept} if accept else None)
    if status != 200:
        return status, None
    assert headers["Content-Type"].startswith("application/openmetrics-text"), headers
    return status, {f.name: f for f in text_string_to_metric_families(answer.decode())}


def samples(families, name, **labels):
    """{the sample's labels but those given: value} of the samples name (a
    counter's NAME_total, a histogram's NAME_count, ...) with labels."""
    family = next(f for f in families.values()
                  if name == f.name or name.startswith(f.name + "_"))
    return {tuple(sorted((k, v) for k, v in s.labels.items() if k not in labels)): s.value
            for s in family.samples
            if s.name == name and all(s.labels.get(k) == v for k, v in labels.items())}


OPENMETRICS = "application/openmetrics-text; version=1.0.0; charset=utf-8"


class Metrics(WithServer):
    """GET /metrics: the stored series and the uploads, summed over the workers."""

    def test_the_series_and_the_uploads_in_one_scrape(self):
        def counts(families):
            return {(name, *labels.values()): samples(families, name, **labels).get((), 0)
                    for name, labels in (("scenebench_uploads_total", {"status": "201"}),
                                         ("scenebench_uploads_total", {"status": "401"}),
                                         ("scenebench_upload_seconds_count", {}))}
        before = counts(scraped(self.server, accept=OPENMETRICS)[1])
        statuses = [self.upload(data)[0] for data in stepped("metered")]
        hostile = '"ev\\il"\n{x="1"} 😀'
        wrong = fixture("gamma-wrong-total/report.json")
        wrong["context"]["host_name"] = hostile
        statuses.append(self.upload(body(wrong))[0])
        statuses.append(self.upload(body(wrong), token=None)[0])
        self.assertEqual(statuses, [201] * 13 + [401])
        status, families = scraped(self.server, accept=OPENMETRICS)
        self.assertEqual(status, 200)
        # Three workers answer; each counted its own, and every scrape sums them.
        after = counts(families)
        self.assertEqual([after[k] - before[k] for k in after], [13, 1, 14])
        self.assertEqual(samples(families, "scenebench_invalid_reports"),
                         {(("host", hostile),): 1})
        series = self.sql("SELECT s.id, s.threads FROM series s JOIN machines m ON "
                          "m.id = s.machine_id WHERE m.host = 'metered'")
        self.assertTrue(series)
        for series_id, threads in series:
            labels = {"series": str(series_id), "host": "metered", "threads": str(threads),
                      "kind": "machine"}
            with self.subTest(series=series_id):
                _, _, answer = request(f"{self.server.url}/api/v1/series/{series_id}")
                points = json.loads(answer)["points"]
                self.assertEqual(samples(families, "scenebench_series_points", **labels),
                                 {(): len(points)})
                self.assertEqual(samples(families, "scenebench_series_newest_value", **labels),
                                 {(): points[-1]["value"]})
                self.assertEqual(samples(families, "scenebench_series_open_slower_changes",
                                         **labels), {(): 1})
                ratio = samples(families, "scenebench_series_ratio_to_before_change", **labels)
                self.assertAlmostEqual(ratio[()], 1.2, delta=0.03)
        self.assertEqual(samples(families, "scenebench_metrics_omitted"),
                         {(("what", "hosts"),): 0, (("what", "series"),): 0})
        # Prometheus' own text format, where not asked for OpenMetrics, passes its linter.
        status, headers, text = request(f"{self.server.url}/metrics")
        self.assertTrue(headers["Content-Type"].startswith("text/plain"), headers)
        lint = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

    def test_private_and_capped(self):
        for data in stepped("capped", nights=4):
            self.assertEqual(self.upload(data)[0], 201)
        reader = self.add_token("metrics-reader", "read")
        private = Server("--database", self.database.url, private=True,
                         options=("--metrics-series", "1"))
        try:
            self.assertEqual(scraped(private)[0], 401)
            status, families = scraped(private, token=reader, accept=OPENMETRICS)
            self.assertEqual(status, 200)
        finally:
            private.stop()
        total = self.sql("SELECT count(DISTINCT series_id) FROM points")[0][0]
        self.assertEqual(len(samples(families, "scenebench_series_points")), 1)
        self.assertEqual(samples(families, "scenebench_metrics_omitted", what="series"),
                         {(): total - 1})

    def test_prometheus_scrapes_it(self):
        import local_prometheus
        for data in stepped("scraped"):
            self.assertEqual(self.upload(data)[0], 201)
        with tempfile.TemporaryDirectory() as folder:
            prometheus = local_prometheus.Prometheus(folder)
            try:
                prometheus.scrape({"scenebench-server": (f"127.0.0.1:{self.server.port}",
                                                         "/metrics", None)})
                found = prometheus.wait_for(
                    'scenebench_series_open_slower_changes{host="scraped"}')
            finally:
                prometheus.stop()
        self.assertTrue(found)
        self.assertEqual({value for _, value in found}, {1.0})
        self.assertEqual({labels["job"] for labels, _ in found}, {"scenebench-server"})


class Receiver:
    """A webhook's receiver on loopback: every POST kept (its headers and
    body), answered by the statuses given in turn, then 200."""

    def __init__(self, port=0, answers=()):
        import http.server
        self.got, self.answers = [], list(answers)
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                status = outer.answers.pop(0) if outer.answers else 200
                outer.got.append((dict(self.headers), body, status, time.monotonic()))
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/hook?secret-path"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def taken(self):
        """The bodies answered 200, as JSON."""
        return [json.loads(body) for _, body, status, _ in self.got if status == 200]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class MailServer:
    """Debian's aiosmtpd on loopback, every message kept."""

    def __init__(self):
        from aiosmtpd.controller import Controller
        self.messages = []
        outer = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                import email
                outer.messages.append((envelope.rcpt_tos, email.message_from_bytes(
                    envelope.content)))
                return "250 OK"
        self.port = free_port()
        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.port)
        self.controller.start()

    def stop(self):
        self.controller.stop()


def until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class Notifications(WithServer):
    """Webhooks and mail of what the server finds, from its outbox: each once,
    signed, after a kill and a restart, through a 500, and past the rate."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.stop()  # each test's own servers are the only senders

    def setUp(self):
        self.sql("DELETE FROM notify_targets RETURNING id")
        self.folder = tempfile.mkdtemp()

    def notify(self, *arguments):
        result = subprocess.run([sys.executable, ARGS.server, "notify", *arguments,
                                 "--database", self.database.url],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def wrong(self, host):
        report = fixture("gamma-wrong-total/report.json")
        report["context"]["host_name"] = host
        return body(report)

    def test_a_change_point_told_once_by_webhook_and_by_mail(self):
        import hashlib
        import hmac
        import jsonschema
        receiver, mail = Receiver(), MailServer()
        secret_file = os.path.join(self.folder, "secret")
        with open(secret_file, "w") as f:
            f.write("s3cret-of-the-hook\n")
        self.notify("add", "hook", "--webhook", receiver.url, "--secret-file", secret_file)
        self.notify("add", "ops", "--email", "ops@example.org")
        server = self.server = Server("--database", self.database.url, options=(
            "--smtp", f"127.0.0.1:{mail.port}", "--mail-from", "scenebench@example.org"))
        try:
            for data in stepped("told"):
                self.assertEqual(self.upload(data)[0], 201)
            hostile = 'evil\r\nBcc: victim@example.org <script>'
            self.assertEqual(self.upload(self.wrong(hostile))[0], 201)
            changes = self.sql("SELECT count(*) FROM change_points c JOIN series s ON "
                               "s.id = c.series_id JOIN machines m ON m.id = s.machine_id "
                               "WHERE m.host = 'told' AND c.ratio > 1")[0][0]
            self.assertGreater(changes, 0)
            try:
                until(lambda: len(receiver.taken()) == changes + 1 and
                      len(mail.messages) == changes + 1, "every message delivered")
            except AssertionError:
                raise AssertionError(f"{changes + 1} each expected, {len(receiver.taken())} "
                                     f"taken, {len(mail.messages)} mailed; the outbox: "
                                     + repr(self.sql("SELECT event_key, body->>'summary', "
                                                     "last_error FROM outbox")))
            time.sleep(3)  # and no second of any
            listed = self.notify("list")
        finally:
            server.stop()
            receiver.stop()
            mail.stop()
        with open(os.path.join(ARGS.tools, "..", "docs", "notification.schema.json")) as f:
            schema = json.load(f)
        taken = receiver.taken()
        self.assertEqual(len(taken), changes + 1)
        self.assertEqual(sorted(m["event"] for m in taken), ["change"] * changes + ["invalid"])
        self.assertEqual(len({m["key"] for m in taken}), len(taken))
        for headers, raw, _, _ in receiver.got:
            jsonschema.validate(json.loads(raw), schema)
            t, v1 = re.fullmatch(r"t=(\d+),v1=([0-9a-f]{64})",
                                 headers["X-Scenebench-Signature"]).groups()
            self.assertEqual(v1, hmac.new(b"s3cret-of-the-hook", t.encode() + b"." + raw,
                                          hashlib.sha256).hexdigest())
            self.assertEqual(headers["Idempotency-Key"], json.loads(raw)["key"])
        self.assertTrue(all(m["summary"].startswith("told at ") and "slower (step)" in m["summary"]
                            for m in taken if m["event"] == "change"))
        self.assertEqual(len(mail.messages), changes + 1)
        for recipients, message in mail.messages:
            self.assertEqual(recipients, ["ops@example.org"])
            self.assertIsNone(message["Bcc"], "no header from a report's text")
            # Folded as headers are, never broken by a report's text.
            self.assertNotRegex(re.sub(r"\r?\n[ \t]", " ", message["Subject"]), r"[\r\n]")
        self.assertIn("\tsigned\t", listed)
        self.assertNotIn("s3cret", listed + server.logged())
        self.assertNotIn("secret-path", listed + server.logged())

    def test_killed_before_it_sent_it_sends_after_a_restart(self):
        port = free_port()  # nothing answers there yet
        self.notify("add", "late", "--webhook", f"http://127.0.0.1:{port}/hook")
        server = self.server = Server("--database", self.database.url)
        self.assertEqual(self.upload(self.wrong("killed"))[0], 201)
        until(lambda: self.sql("SELECT attempts FROM outbox")[0][0] >= 1, "a failed attempt")
        server.stop(signal.SIGKILL)
        receiver = Receiver(port=port)
        server = Server("--database", self.database.url)
        try:
            until(lambda: receiver.taken(), "the message after the restart")
            time.sleep(3)
        finally:
            server.stop()
            receiver.stop()
        self.assertEqual([m["event"] for m in receiver.taken()], ["invalid"])
        self.assertEqual(self.sql("SELECT count(*) FROM outbox WHERE delivered_at IS NULL")[0][0],
                         0)

    def test_a_500_then_a_200_delivers_it_once_late(self):
        receiver = Receiver(answers=[500])
        self.notify("add", "flaky", "--webhook", receiver.url)
        server = self.server = Server("--database", self.database.url)
        try:
            self.assertEqual(self.upload(self.wrong("flaky"))[0], 201)
            until(lambda: receiver.taken(), "the second attempt")
            time.sleep(3)
        finally:
            server.stop()
            receiver.stop()
        self.assertEqual([status for _, _, status, _ in receiver.got], [500, 200])
        keys = {headers["Idempotency-Key"] for headers, _, _, _ in receiver.got}
        self.assertEqual(len(keys), 1, "the same message, its key kept")
        first, second = receiver.got[0][3], receiver.got[1][3]
        self.assertGreaterEqual(second - first, 1.5, "after a pause")
        self.assertIn("flaky: answered 500", server.logged())

    def test_past_the_rate_a_digest_of_what_waits(self):
        receiver = Receiver()
        self.notify("add", "chat", "--webhook", receiver.url, "--format", "slack", "--rate", "2")
        server = self.server = Server("--database", self.database.url)
        try:
            for n in range(4):
                self.assertEqual(self.upload(self.wrong(f"<b>rated{n}</b> & co"))[0], 201)
            until(lambda: len(receiver.taken()) == 2, "a message and a digest")
            time.sleep(3)
        finally:
            server.stop()
            receiver.stop()
        texts = [m["text"] for m in receiver.taken()]
        self.assertEqual(len(texts), 2, "the rate holds")
        told = "\n".join(texts)
        self.assertEqual(sorted(re.findall(r"rated(\d)", told)), ["0", "1", "2", "3"])
        self.assertNotIn("<b>", told)
        self.assertIn("&lt;b&gt;rated0&lt;/b&gt; &amp; co", told)
        self.assertIn("messages held back by the target's rate", texts[1])


class OneServerADataFolder(unittest.TestCase):
    def test_a_second_server_is_refused_and_stops_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            data_dir = os.path.join(folder, "server")
            first = Server("--data-dir", data_dir)
            try:
                second = subprocess.run([sys.executable, ARGS.server, "serve", "--data-dir",
                                         data_dir, "--listen", "127.0.0.1:0"],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(second.returncode, STATUS["failed"], second.stderr)
                self.assertIn("is served already by another scenebench-server", second.stderr)
                self.assertEqual(request(f"{first.url}/api/v1/machines")[0], 200,
                                 "the first still answers")
            finally:
                self.assertEqual(first.stop(), 0, first.logged())


class ADataDirOfItsOwn(unittest.TestCase):
    def test_made_kept_and_stopped_with_the_server(self):
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            data_dir = os.path.join(folder, "server")
            token = subprocess.run([sys.executable, ARGS.server, "token", "add", "ci",
                                    "--data-dir", data_dir], capture_output=True, text=True,
                                   timeout=120)
            self.assertEqual(token.returncode, 0, token.stderr)
            for round_ in range(2):
                server = Server("--data-dir", data_dir)
                try:
                    status, _, answer = request(f"{server.url}/api/v1/reports",
                                                data=body(fixture("beta/report.json")),
                                                token=token.stdout.strip())
                    self.assertEqual(status, 201 if round_ == 0 else 200, answer)
                finally:
                    self.assertEqual(server.stop(), 0, server.logged())
                self.assertFalse(os.path.exists(os.path.join(data_dir, "data", "postmaster.pid")),
                                 "PostgreSQL stopped with the server")


def missing():
    """What this test needs and the machine lacks, as Debian's packages: the
    server's own, PostgreSQL, a mail server and Prometheus."""
    import importlib.util
    import local_prometheus
    from scenebench_server.cli import missing_packages
    lacking = missing_packages()
    if "python3-psycopg" not in lacking and throwaway_postgresql.binaries() is None:
        lacking.append("postgresql")
    if importlib.util.find_spec("aiosmtpd") is None:
        lacking.append("python3-aiosmtpd")
    if local_prometheus.missing():
        lacking.append("prometheus prometheus-node-exporter")
    return lacking


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    parser.add_argument("--browser", action="store_true",
                        help="open the pages in Chromium, alone; the other tests otherwise")
    ARGS, rest = parser.parse_known_args()
    ARGS.server = os.path.join(ARGS.tools, "results_server.py")
    ARGS.upload = os.path.join(ARGS.tools, "upload_reports.py")
    sys.path.insert(0, HERE)
    sys.path.insert(0, ARGS.tools)
    import throwaway_postgresql  # noqa: E402  beside this file
    from scenebench_tools.core.cli import STATUS  # noqa: E402
    import headless_chromium  # noqa: E402  beside this file
    lacking = missing() + (headless_chromium.missing() if ARGS.browser else [])
    if lacking:
        print(f"not run: needs {' '.join(lacking)}")
        sys.exit(SKIPPED)
    everything_else = [name for name, value in list(globals().items())
                       if isinstance(value, type) and issubclass(value, unittest.TestCase)
                       and value.__module__ == "__main__" and name != "InABrowser"]
    unittest.main(argv=[sys.argv[0], "-v", *(["InABrowser"] if ARGS.browser else []), *rest],
                  defaultTest=None if ARGS.browser else everything_else)
