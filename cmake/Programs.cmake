# The installed programs, from packaging/programs.json, the one list of them
# that the install, the man pages, the packages' descriptions, the tests and
# CI's package check all follow. Sets SCENEBENCH_PROGRAMS, the names of those
# this build makes (those of the mpi component only where MPI was found), in
# the list's order, and for each NAME:
#   SCENEBENCH_PROGRAM_<NAME>_TARGET   its target, or
#   SCENEBENCH_PROGRAM_<NAME>_TOOL     its script in tools/;
#   SCENEBENCH_PROGRAM_<NAME>_COMPONENT, _MAN_PAGE (pandoc or help2man), _SUMMARY.
# Include after every program's target is defined.

set(SCENEBENCH_PROGRAMS_FILE ${CMAKE_CURRENT_LIST_DIR}/../packaging/programs.json)
cmake_path(NORMAL_PATH SCENEBENCH_PROGRAMS_FILE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SCENEBENCH_PROGRAMS_FILE})
file(READ ${SCENEBENCH_PROGRAMS_FILE} programs_json)
string(JSON program_count LENGTH "${programs_json}" programs)
math(EXPR program_last "${program_count} - 1")
set(SCENEBENCH_PROGRAMS)
foreach(index RANGE ${program_last})
  string(JSON name GET "${programs_json}" programs ${index} name)
  string(JSON target ERROR_VARIABLE no_target GET "${programs_json}" programs ${index} target)
  string(JSON tool ERROR_VARIABLE no_tool GET "${programs_json}" programs ${index} tool)
  if(no_target)
    set(target)
  endif()
  if(no_tool)
    set(tool)
  endif()
  if((target AND tool) OR NOT (target OR tool))
    message(FATAL_ERROR "${SCENEBENCH_PROGRAMS_FILE}: ${name} needs a target or a tool, not both")
  endif()
  if(target AND NOT TARGET ${target})
    continue()  # not made by this build
  endif()
  string(JSON component GET "${programs_json}" programs ${index} component)
  if(component STREQUAL "mpi" AND NOT TARGET scenebench-mpi)
    continue()  # its package is made only where MPI was found
  endif()
  list(APPEND SCENEBENCH_PROGRAMS ${name})
  set(SCENEBENCH_PROGRAM_${name}_TARGET ${target})
  set(SCENEBENCH_PROGRAM_${name}_TOOL ${tool})
  foreach(field IN ITEMS component man_page summary)
    string(TOUPPER ${field} upper)
    string(JSON SCENEBENCH_PROGRAM_${name}_${upper} GET "${programs_json}" programs ${index} ${field})
  endforeach()
endforeach()
