"""Ctrl-C and SIGTERM unwind like errors (Interrupted), so that a report's runs
in flight are killed and nothing of it is left behind; the tool then says so
in one line and exits with the conventional status."""

import signal
import sys


class Interrupted(BaseException):
    """A signal that ends the report; the exit status is 128 + its number."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def raise_interrupted(signum, _frame):
    raise Interrupted(signum)


def interrupted_status(tool, interrupt, what):
    """Says in one line that tool was interrupted (by Ctrl-C or a signal) and
    what that left, and returns the conventional exit status, 128 + signal."""
    keyboard = isinstance(interrupt, KeyboardInterrupt)
    signum = signal.SIGINT if keyboard else interrupt.signum
    print(f"{tool}: interrupted ({signal.Signals(signum).name}); {what}", file=sys.stderr)
    return 128 + signum
