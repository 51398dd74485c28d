# Runs the benchmark (on Windows, or under wine) and checks its whole output: exit
# status 0 and the two lines, each ended by CR LF, with the expected total.
# Run with -DRUN=<emulator;program> -DTOTAL=<total>.
# Through a file, read as hexadecimal: execute_process and file(READ) both drop
# the CR of CR LF from text.
set(output "${CMAKE_CURRENT_BINARY_DIR}/windows_report.out")
execute_process(COMMAND ${RUN} OUTPUT_FILE "${output}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}, not 0")
endif()
file(READ "${output}" report HEX)
string(HEX "elapsed: " label)
string(HEX " seconds.\r\n" unit)
string(HEX "${TOTAL}\r\n" total)
if(NOT report MATCHES "^${label}(3[0-9])+${unit}${total}$")
  message(FATAL_ERROR "expected \"elapsed: N seconds.\\r\\n${TOTAL}\\r\\n\", got the bytes ${report}")
endif()
file(READ "${output}" shown)
message(STATUS "report, each line ended by CR LF: ${shown}")
