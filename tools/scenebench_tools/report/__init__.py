"""The scaling report: runs, statistics, warnings, files. May import core and inputs."""
