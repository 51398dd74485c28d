#!/usr/bin/python3
"""The results server's uploads at each setting of --workers and --threads,
in one run: for each setting (WORKERSxTHREADS), a server of its own over a
fresh throwaway PostgreSQL, and --uploaders uploading --each distinct
reports at once; the median and 99th percentile of an upload's time, and
the uploads a second.

  bench/server_threads.py [--settings 1x4,3x4,3x8] [--uploaders N] [--each N]

Needs what the server needs (docs/server.md)."""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import throwaway_postgresql  # noqa: E402
from results_server_test import Server, finish, load  # noqa: E402
import results_server_test  # noqa: E402
from server_at_scale import server_token  # noqa: E402  beside this file


def measure(workers, threads, uploaders, each):
    with throwaway_postgresql.ThrowawayPostgreSQL() as database:
        server = Server("--database", database.url, "--workers", str(workers), "--threads",
                        str(threads))
        try:
            token = server_token(database.url)
            start = time.monotonic()
            running, results = load(server.url, token, "threads", uploaders, each)
            finish(running)
            elapsed = time.monotonic() - start
        finally:
            server.stop()
    seconds = sorted(s for rows in results.values() for _, s in rows)
    stored = sum(1 for rows in results.values() for o, _ in rows if o.result == "stored")
    assert stored == uploaders * each, f"{stored} of {uploaders * each} stored"
    return (statistics.median(seconds), seconds[int(0.99 * len(seconds))],
            len(seconds) / elapsed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--settings", default="1x4,3x4,3x8")
    parser.add_argument("--uploaders", type=int, default=16)
    parser.add_argument("--each", type=int, default=40)
    args = parser.parse_args()
    tools = os.path.join(HERE, "..", "tools")
    results_server_test.ARGS = argparse.Namespace(
        server=os.path.join(tools, "results_server.py"), tools=tools)
    print(f"{args.uploaders} uploaders of {args.each} reports each\n\n"
          "| --workers | --threads | p50 (ms) | p99 (ms) | uploads a second |\n"
          "|---:|---:|---:|---:|---:|")
    for setting in args.settings.split(","):
        workers, threads = (int(n) for n in setting.split("x"))
        p50, p99, rate = measure(workers, threads, args.uploaders, args.each)
        print(f"| {workers} | {threads} | {1e3 * p50:.0f} | {1e3 * p99:.0f} | {rate:.0f} |",
              flush=True)


if __name__ == "__main__":
    main()
