cmake_minimum_required(VERSION 3.20)
# Fails if two files of the kernels' library define the same inline function
# of scenebench's: the linker would keep one copy for both, and a copy compiled
# for one instruction set could run in a kernel for another. Each kernel's
# inline code has a namespace of its own instruction set, so no such name
# should ever appear twice. Run with -DNM=... -DLIBRARY=libkernels.a.
execute_process(COMMAND ${NM} --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(member "")
set(seen "")
set(shared "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+\\.o(bj)?):$")
    set(member "${CMAKE_MATCH_1}")
  elseif(line MATCHES " [WVu] (_ZN.*10scenebench.*)$")
    set(symbol "${CMAKE_MATCH_1}")
    # The same name in another file, once per file.
    if("${symbol}" IN_LIST seen AND NOT "${symbol}@${member}" IN_LIST seen_in)
      list(APPEND shared "${symbol}")
    endif()
    list(APPEND seen "${symbol}")
    list(APPEND seen_in "${symbol}@${member}")
  endif()
endforeach()
if(shared)
  list(REMOVE_DUPLICATES shared)
  list(JOIN shared "\n  " shared)
  message(FATAL_ERROR "inline code defined in more than one kernel file:\n  ${shared}")
endif()
list(LENGTH seen count)
message(STATUS "${LIBRARY}: ${count} inline definitions of scenebench's, none in two files")
