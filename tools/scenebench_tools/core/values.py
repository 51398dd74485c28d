"""What a value must be to count, for every tool that reads one: a count of
runs, rounds or threads, and a time in seconds."""

import math


def is_count(value):
    """A whole number of 1 or more (not a truth)."""
    return isinstance(value, int) and not isinstance(value, bool) and value >= 1


def is_time(value):
    """A time in seconds: a finite number above 0 (not a truth)."""
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value) and value > 0)
