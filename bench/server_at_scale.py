#!/usr/bin/python3
"""The results server with years of a centre's results in it: --reports
synthetic scaling reports (default 100,000) of --hosts machines (default
2,000), stored as uploads store them (their runs, series and change points
too) by --workers processes, into a throwaway PostgreSQL; then a server over
it, and the time of its machines and regressions answers and pages, a
machine's page, and an upload with its statistics, each the median of
--samples.

  bench/server_at_scale.py [--reports N] [--hosts N] [--workers N] [--samples N]

Needs what the server needs (docs/server.md)."""

import argparse
import json
import multiprocessing
import os
import statistics
import sys
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import throwaway_postgresql  # noqa: E402
from results_server_test import Server, synthetic  # noqa: E402
import results_server_test  # noqa: E402


STEPPED = 20  # one host in this many 10% slower from its middle report on


def report(hosts, reports, i):
    """The i-th report: of host i % hosts, its night i // hosts, dated."""
    host, night = i % hosts, i // hosts
    data = json.loads(synthetic("host", host, night))
    data["context"]["date_utc"] = time.strftime(
        "%Y-%m-%dT02:00:00Z", time.gmtime(1577836800 + 86400 * night))
    if host % STEPPED == 0 and night >= reports // hosts // 2:
        for run in data["runs"]:
            run["wall_seconds"] = round(run["wall_seconds"] * 1.1, 9)
    return json.dumps(data).encode()


def store_some(url, hosts, reports, first, count):
    import psycopg
    from scenebench_server import intake, store
    with psycopg.connect(url, autocommit=True) as conn:
        for i in range(first, first + count):
            body = report(hosts, reports, i)
            store.store(conn, intake.check(body), body, None)


def timed(call, samples):
    times = []
    for _ in range(samples):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def built_anew(call, upload, samples):
    """The median time of call, an upload before each sample: a page is kept
    until the next upload, and built anew after it."""
    times = []
    for _ in range(samples):
        upload()
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reports", type=int, default=100000)
    parser.add_argument("--hosts", type=int, default=2000)
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    parser.add_argument("--samples", type=int, default=20)
    args = parser.parse_args()
    results_server_test.ARGS = argparse.Namespace(
        server=os.path.join(HERE, "..", "tools", "results_server.py"))
    with throwaway_postgresql.ThrowawayPostgreSQL() as database:
        from scenebench_server.database import migrate
        migrate(database.url)
        start = time.monotonic()
        share = args.reports // args.workers
        jobs = [(database.url, args.hosts, args.reports, w * share,
                 share if w < args.workers - 1 else args.reports - w * share)
                for w in range(args.workers)]
        with multiprocessing.Pool(args.workers) as pool:
            pool.starmap(store_some, jobs)
        loaded = time.monotonic() - start
        server = Server("--database", database.url)
        try:
            def get(path):
                with urllib.request.urlopen(server.url + path, timeout=60) as answer:
                    return answer.read()
            machines = json.loads(get("/api/v1/machines"))["machines"]
            regressions = json.loads(get("/api/v1/regressions"))["regressions"]
            token = server_token(database.url)
            night = iter(range(10**6))

            def upload():
                body = report(args.hosts, args.reports, args.reports + 7 + args.hosts * next(night))
                request = urllib.request.Request(
                    server.url + "/api/v1/reports", data=body,
                    headers={"Authorization": f"Bearer {token}"})
                with urllib.request.urlopen(request, timeout=60) as answer:
                    assert answer.status == 201
            host = urllib.parse.quote(machines[0]["host"], safe="")
            times = [built_anew(lambda: get(path), upload, args.samples)
                     for path in ("/", "/regressions/", f"/machines/{host}/")]
            print(f"| {args.reports} | {len(machines)} | {len(regressions)} | {loaded:.0f} | "
                  f"{1e3 * timed(lambda: get('/api/v1/machines'), args.samples):.0f} | "
                  f"{1e3 * timed(lambda: get('/api/v1/regressions'), args.samples):.0f} | "
                  + " | ".join(f"{1e3 * t:.0f}" for t in times) + " | "
                  f"{1e3 * timed(upload, args.samples):.0f} |")
        finally:
            server.stop()


def server_token(url):
    import psycopg
    from scenebench_server import tokens
    with psycopg.connect(url, autocommit=True) as conn:
        return tokens.add(conn, "bench", "upload")


if __name__ == "__main__":
    print("| reports | machines | change points | loading (s) | machines (ms) | "
          "regressions (ms) | machines page (ms) | regressions page (ms) | a machine's page "
          "(ms) | an upload (ms) |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    main()
