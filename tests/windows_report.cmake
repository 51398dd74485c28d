# Runs the benchmark (on Windows, or under wine) and checks its whole output: exit
# status 0 and the two lines, each ended by CR LF, with the expected total.
# Run with -DRUN=<emulator;program> -DTOTAL=<total>.
# Through a file: execute_process drops the CR of CR LF from an output variable.
set(output "${CMAKE_CURRENT_BINARY_DIR}/windows_report.out")
execute_process(COMMAND ${RUN} OUTPUT_FILE "${output}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}, not 0")
endif()
file(READ "${output}" report)
if(NOT report MATCHES "^elapsed: [0-9]+ seconds\\.\r\n${TOTAL}\r\n$")
  string(REPLACE "\r" "\\r" shown "${report}")
  string(REPLACE "\n" "\\n" shown "${shown}")
  message(FATAL_ERROR "expected \"elapsed: N seconds.\\r\\n${TOTAL}\\r\\n\", got \"${shown}\"")
endif()
message(STATUS "report: ${report}")
