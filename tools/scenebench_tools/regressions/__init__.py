"""Change points and suspect points of a series of timings. May import core."""
