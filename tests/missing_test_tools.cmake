# Run as a test when a test tool was not found at configure time: fails, naming it.
message(FATAL_ERROR "cannot test: not installed: ${MISSING}; install it and configure again")
