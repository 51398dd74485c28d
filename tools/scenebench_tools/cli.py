"""What the tools' command lines share: their --help, and bad arguments."""

import argparse

from scenebench_tools.files import ReportError


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """The tools' --help: the description as written, and "Usage:" and
    capitalised headings, as GNU programs write them and help2man reads them
    for the man pages."""

    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "Usage: " if prefix is None else prefix)

    def start_section(self, heading):
        super().start_section(heading[:1].upper() + heading[1:])


class UsageError(ReportError):
    """A bad argument: exit status 2, as argparse gives."""
