"""Comparisons, their series mode, the build matrix. May import every layer but upload."""
