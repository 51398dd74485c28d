# scenebench_python_with(RESULT MODULES...): a Python 3 that imports all of
# MODULES: the one find_package(Python3) found, else Debian's own
# (/usr/bin/python3), which has the python3-* packages where a Python of
# another installation, first on PATH, may not. Empty where neither does.
# The interpreter is named as it names itself (sys.executable), never by a
# shim (pyenv's, say) whose choice depends on the caller's PATH.

include_guard(GLOBAL)

find_package(Python3 COMPONENTS Interpreter)

function(scenebench_python_with result)
  set(imports "")
  foreach(module IN LISTS ARGN)
    string(APPEND imports "import ${module};")
  endforeach()
  foreach(python IN ITEMS ${Python3_EXECUTABLE} /usr/bin/python3)
    execute_process(COMMAND ${python} -c "${imports}import sys; print(sys.executable)"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE executable ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed)
      set(${result} ${executable} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()
