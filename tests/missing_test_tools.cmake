# Run as a test when a package the test needs was not found at configure time:
# fails, naming it.
message(FATAL_ERROR "cannot test: not installed: ${MISSING}; install it (Debian: apt-get install) "
                    "and configure again")
