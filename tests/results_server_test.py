"""The results server and its uploader, against a throwaway PostgreSQL and
a server on a free loopback port: uploads stored once and answered as
documented, bad and hostile input refused or kept as written, tokens kept
hashed, 16 uploaders at once, and the server killed or its database stopped
in mid-load without a report lost or half stored. Skipped, naming the
packages, where PostgreSQL, Flask, psycopg or waitress are missing (under
CI=true, which installs them, that fails instead)."""

import argparse
import copy
import csv
import io
import json
import os
import re
import signal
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
                 env=None):
        # The tests upload far faster than a centre's nodes do: their own rate.
        command = [sys.executable, ARGS.server, "serve", *database,
                   "--listen", f"127.0.0.1:{port}", "--upload-rate", upload_rate] + (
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
    server's own, and PostgreSQL."""
    from scenebench_server.cli import missing_packages
    lacking = missing_packages()
    if "python3-psycopg" not in lacking and throwaway_postgresql.binaries() is None:
        lacking.append("postgresql")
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
