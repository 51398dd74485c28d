# The Python tools, installed as programs whose first line names the Python
# they run with: SCENEBENCH_TOOLS_PYTHON, by default the first of the Python
# found and Debian's /usr/bin/python3 that has SciPy, the one the tools' tests
# run with. "#!/usr/bin/env python3" would take whatever Python comes first on
# the user's PATH (pyenv, conda, a virtual environment), which may lack it.

include(${CMAKE_CURRENT_LIST_DIR}/PythonWith.cmake)

scenebench_python_with(python_with_scipy scipy)
if(python_with_scipy)
  set(default_tools_python ${python_with_scipy})
elseif(Python3_EXECUTABLE)
  set(default_tools_python ${Python3_EXECUTABLE})
else()
  set(default_tools_python /usr/bin/python3)
endif()
set(SCENEBENCH_TOOLS_PYTHON ${default_tools_python} CACHE FILEPATH
    "The Python that the installed tools run with (their first line)")

# The tools as they are installed, in the build folder: bin/ and
# share/scenebench/ under SCENEBENCH_TOOLS_STAGE. The man pages are made from
# these copies, which find what they share as the installed tools do.
set(SCENEBENCH_TOOLS_STAGE ${CMAKE_BINARY_DIR}/installed-tools)
configure_file(${PROJECT_SOURCE_DIR}/tools/report_files.py
               ${SCENEBENCH_TOOLS_STAGE}/share/scenebench/python/report_files.py COPYONLY)
configure_file(${SCENEBENCH_FACTS_FILE} ${SCENEBENCH_TOOLS_STAGE}/share/scenebench/facts.json COPYONLY)
foreach(schema IN ITEMS scaling-report comparison)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${schema}.schema.json
                 ${SCENEBENCH_TOOLS_STAGE}/share/scenebench/${schema}.schema.json COPYONLY)
endforeach()

# Installs tools/SOURCE as the program NAME, its first line naming
# SCENEBENCH_TOOLS_PYTHON, staged as SCENEBENCH_TOOLS_STAGE/bin/NAME.
function(scenebench_install_tool source name)
  set(source ${PROJECT_SOURCE_DIR}/tools/${source})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "^#![^\n]*" "#!${SCENEBENCH_TOOLS_PYTHON}" text "${text}")
  set(program ${SCENEBENCH_TOOLS_STAGE}/bin/${name})
  file(WRITE ${program}.new "${text}")
  # Rewritten only when its text changes, so that a configure rebuilds nothing.
  configure_file(${program}.new ${program} COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(REMOVE ${program}.new)
  install(PROGRAMS ${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT benchmark)
endfunction()
