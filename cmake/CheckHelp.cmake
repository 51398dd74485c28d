# Run at build time (cmake -P): fails, with what PROGRAM printed, where
# "PROGRAM --help" does not succeed, so that no man page is made of an error.
execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_QUIET
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${errors}")
endif()
