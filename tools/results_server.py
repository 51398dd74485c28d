#!/usr/bin/python3
"""The results server's command line (scenebench-server): its options, help
and commands are the server package's (scenebench_server/cli.py)."""

import sys

from scenebench_server.cli import main

if __name__ == "__main__":
    sys.exit(main())
