"""The fleet tests' bound on a rank's silence, from what this machine can do:
twice the time of a healthy fleet here (which bounds how long after rank 0 the
other ranks finish, however few the processors they share), and at least 3 s."""

import math
import time


class RankTimeout:
    """run_healthy() runs a healthy fleet and returns its result, whose
    returncode must be 0; it is run once, on first use."""

    def __init__(self, run_healthy):
        self.run_healthy = run_healthy
        self.seconds = None

    def __call__(self):
        if self.seconds is None:
            start = time.monotonic()
            result = self.run_healthy()
            if result.returncode != 0:
                raise AssertionError("a healthy fleet failed: " + result.stdout + result.stderr)
            self.seconds = max(3, math.ceil(2 * (time.monotonic() - start)))
        return self.seconds
