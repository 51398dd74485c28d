#!/usr/bin/python3
"""Uploads scenebench's reports to a results server (scenebench-server), one
line per file: stored, already stored, stored but INVALID and why, or
refused and why. Folders are searched for every .json report in them, as
scenebench-site does. A server that cannot be reached, or that answers 502,
503 or 504 (restarting, its database away), is tried again with a growing
pause, for up to --retry-for seconds a file.

The server: --server URL, or SCENEBENCH_SERVER, or http://127.0.0.1:8470.
The token: the first line of --token-file F, or of SCENEBENCH_TOKEN_FILE's
file (scenebench-server token add prints one).

{exit_statuses}

  tools/upload_reports.py [--server URL] [--token-file F] [--retry-for SECONDS]
                          REPORT_OR_FOLDER...
"""

import os
import sys

from scenebench_tools.core.cli import DEFAULT_SERVER, STATUS, ToolParser, run_tool, server_url
from scenebench_tools.core.files import UsageError, read_token
from scenebench_tools.core.text import printable
from scenebench_tools.inputs.read import BadInput, files_of

NAME = "scenebench-upload"  # as installed, in every message


def seconds(text):
    import argparse
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0 <= value <= 86400:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds up to a day")
    return value


def parse_arguments(argv):
    parser = ToolParser(NAME, __doc__)
    parser.add_argument("inputs", nargs="+", metavar="REPORT_OR_FOLDER")
    parser.add_argument("--server", type=server_url,
                        default=os.environ.get("SCENEBENCH_SERVER", DEFAULT_SERVER),
                        help="the server's URL (default: SCENEBENCH_SERVER, or "
                        f"{DEFAULT_SERVER})")
    parser.add_argument("--token-file", default=os.environ.get("SCENEBENCH_TOKEN_FILE"),
                        metavar="F", help="the file of the token (default: "
                        "SCENEBENCH_TOKEN_FILE)")
    parser.add_argument("--retry-for", default=120.0, type=seconds, metavar="SECONDS",
                        help="how long to try again a file the server cannot take yet "
                        "(default: %(default)g)")
    return parser.parse_args(argv)


def upload_all(args):
    """Each file uploaded, its line printed; the status of them all."""
    from scenebench_tools.upload.send import upload
    try:
        token = read_token(args.token_file)
        paths = files_of(args.inputs)
    except BadInput as error:
        raise UsageError(str(error))
    results = set()
    for path in paths:
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError as error:
            print(f"{printable(path)}: cannot be read: {error.strerror}")
            results.add("refused")
            continue
        outcome = upload(args.server, token, path, body, args.retry_for)
        print(printable(outcome.line), flush=True)
        results.add(outcome.result)
    if results & {"refused", "unreachable"}:
        return STATUS["failed"]
    if "invalid" in results:
        return STATUS["wrong_total"]
    return STATUS["ok"]


def main(argv=None):
    args = parse_arguments(argv)
    return run_tool(NAME, lambda: upload_all(args), "the files not yet sent are not uploaded")


if __name__ == "__main__":
    sys.exit(main())
