"""The pieces the scenebench tools share: the benchmark's facts, files written
all or nothing, signals, the runs and the machine's quiet while they last, the
statistics, the warnings with their advice, the renderers, the comparison and
the build matrix. The tools themselves (tools/*.py) are thin command lines on
top."""
