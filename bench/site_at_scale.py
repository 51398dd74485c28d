#!/usr/bin/env python3
"""Times scenebench-site on many synthetic reports: copies of a test fixture
spread over hosts, builds and dates, their times scaled at random (seeded),
built three times; prints each build's wall seconds, the charts drawn and
the page's size.

  bench/site_at_scale.py [--reports 300] [--hosts 120] [--builds 3]
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
FIXTURE = os.path.join(HERE, "..", "tests", "site_fixtures", "alpha-new", "report.json")
TOOL = os.path.join(HERE, "..", "tools", "results_site.py")


def write_reports(folder, reports, hosts, seed=1):
    """reports copies of the fixture over hosts: each host's reports of two
    builds on successive days, so that the site draws series."""
    rng = random.Random(seed)
    with open(FIXTURE) as f:
        fixture = json.load(f)
    for n in range(reports):
        report = json.loads(json.dumps(fixture))
        scale = rng.uniform(0.5, 2.0)
        for run in report["runs"]:
            run["wall_seconds"] = round(run["wall_seconds"] * scale, 6)
        for row in report["summary"]:
            row["median_wall_seconds"] = round(row["median_wall_seconds"] * scale, 6)
        context = report["context"]
        context["host_name"] = f"host{n % hosts:03d}"
        context["build_id"] = f"{n // hosts % 2:040d}"
        context["date_utc"] = f"2026-12-{1 + n // hosts:02d}T10:00:00Z"
        path = os.path.join(folder, f"r{n:04d}", "report.json")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump(report, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reports", type=int, default=300)
    parser.add_argument("--hosts", type=int, default=120)
    parser.add_argument("--builds", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        reports = os.path.join(tmp, "reports")
        write_reports(reports, args.reports, args.hosts)
        for n in range(args.builds):
            out = os.path.join(tmp, f"site{n}")
            started = time.monotonic()
            subprocess.run([sys.executable, TOOL, reports, "--out", out], check=True,
                           stdout=subprocess.DEVNULL)
            seconds = time.monotonic() - started
            charts = len(os.listdir(os.path.join(out, "charts")))
            size = os.path.getsize(os.path.join(out, "index.html"))
            print(f"build {n + 1}: {seconds:.2f} s, {charts} charts, index.html {size} bytes")


if __name__ == "__main__":
    main()
