"""The values a series is made of: times in seconds, each a finite number
above 0. Anything else (NaN, an infinity, 0, a negative, None, text) is
refused where it enters, naming its place, rather than turned into an
answer."""

from scenebench_tools.core.values import is_time


class NotATime(ValueError):
    """A value of a series that cannot be a time; its message names the point."""

    def __init__(self, index, value):
        super().__init__(f"point {index} of the series, {value!r}, is not a time in seconds "
                         f"(a finite number above 0)")
        self.index = index
        self.value = value


def logs_of(times):
    """The natural logarithms of times, as a NumPy array; NotATime for the
    first value that cannot be a time."""
    import numpy
    for index, value in enumerate(times):
        if not is_time(value):
            raise NotATime(index, value)
    return numpy.log(numpy.asarray(times, dtype=float))
