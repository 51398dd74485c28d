"""Change points, drifts and suspect points of a series of timings. May import core."""
