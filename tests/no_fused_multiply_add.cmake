# Fails if the compiled code of the scene and the kernels holds a fused
# multiply-add instruction (x86 vfmadd/vfmsub/vfnmadd/vfnmsub, aarch64
# fmadd/fmsub/fnmadd/fnmsub/fmla/fmls/fnmla/fnmls, POWER fmadd/fmsub/fnmadd/
# fnmsub and VSX xsmadd/xsmsub/xsnmadd/xsnmsub, xvmadd/xvmsub/xvnmadd/xvnmsub):
# each product must be rounded before it is added. The maths libraries' own code is not part of these files.
# Run with -DOBJDUMP=... -DFILES=a;b.
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${file}")
  endif()
  string(REGEX MATCHALL "[ \t](v?fn?m(add|sub|la|ls)|x[sv]n?m(add|sub))[a-z0-9.]*[ \t]" found
         "${listing}")
  if(found)
    list(REMOVE_DUPLICATES found)
    message(FATAL_ERROR "fused multiply-add in ${file}: ${found}")
  endif()
  string(REGEX MATCHALL "\n[ \t]*[0-9a-f]+:" instructions "${listing}")
  list(LENGTH instructions count)
  message(STATUS "${file}: ${count} instructions, none a fused multiply-add")
endforeach()
