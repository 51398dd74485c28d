# The Python tools, installed as programs whose first line names the Python
# they run with: SCENEBENCH_TOOLS_PYTHON, by default Debian's /usr/bin/python3,
# the one whose python3-* packages they need and that the scripts in tools/
# name too; else the first Python found with SciPy and Jinja2. "#!/usr/bin/env
# python3" would take whatever Python comes first on the user's PATH (pyenv,
# conda, a virtual environment), which may lack them.

include(${CMAKE_CURRENT_LIST_DIR}/PythonWith.cmake)

scenebench_python_with(python_with_scipy scipy jinja2)
scenebench_python_with(any_python)
if(EXISTS /usr/bin/python3)
  set(default_tools_python /usr/bin/python3)
elseif(python_with_scipy)
  set(default_tools_python ${python_with_scipy})
elseif(any_python)
  set(default_tools_python ${any_python})
else()
  set(default_tools_python /usr/bin/python3)
endif()
if(NOT python_with_scipy)
  message(STATUS "No Python with SciPy and Jinja2 found: the comparison and the results site "
                 "will say so and refuse to run (Debian: python3-scipy python3-jinja2)")
endif()
set(SCENEBENCH_TOOLS_PYTHON ${default_tools_python} CACHE FILEPATH
    "The Python that the installed tools run with (their first line)")

# The tools as they are installed, in the build folder: share/scenebench/tools/
# (the scripts and the package they share) and bin/ (a link to each script)
# under SCENEBENCH_TOOLS_STAGE. The man pages are made from these copies,
# which find what they share as the installed tools do: Python puts the
# folder of a script's real path first on its module path, so the package
# beside the script is found without any change to that path.
set(SCENEBENCH_TOOLS_STAGE ${CMAKE_BINARY_DIR}/installed-tools)
set(tools_folder ${CMAKE_INSTALL_DATADIR}/scenebench/tools)
# Installs the package tools/PACKAGE, its sub-packages and the files beside
# its modules (templates, migrations) beside the tools, with COMPONENT; staged
# alike. Python's caches are left out.
function(scenebench_install_tool_package package component)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tools
       ${PROJECT_SOURCE_DIR}/tools/${package}/*)
  list(FILTER files EXCLUDE REGEX "(^|/)__pycache__/")
  foreach(file IN LISTS files)
    configure_file(${PROJECT_SOURCE_DIR}/tools/${file}
                   ${SCENEBENCH_TOOLS_STAGE}/share/scenebench/tools/${file} COPYONLY)
    get_filename_component(folder ${file} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/${file} DESTINATION ${tools_folder}/${folder}
            COMPONENT ${component})
  endforeach()
endfunction()
# The tools' package, with the results site's templates; the results
# server's package, with its migrations and its own templates.
scenebench_install_tool_package(scenebench_tools benchmark)
scenebench_install_tool_package(scenebench_server server)
# The facts the tools read and the schemas of what they write, staged and
# installed alike.
foreach(data IN ITEMS ${SCENEBENCH_FACTS_FILE} ${PROJECT_SOURCE_DIR}/docs/scaling-report.schema.json
                      ${PROJECT_SOURCE_DIR}/docs/comparison.schema.json
                      ${PROJECT_SOURCE_DIR}/docs/fleet-report.schema.json)
  get_filename_component(data_name ${data} NAME)
  configure_file(${data} ${SCENEBENCH_TOOLS_STAGE}/share/scenebench/${data_name} COPYONLY)
  install(FILES ${data} DESTINATION ${CMAKE_INSTALL_DATADIR}/scenebench COMPONENT benchmark)
endforeach()

# Installs tools/SOURCE, its first line naming SCENEBENCH_TOOLS_PYTHON, beside
# the package, and the program NAME in bin/ as a relative link to it, with
# COMPONENT; staged as SCENEBENCH_TOOLS_STAGE/bin/NAME.
function(scenebench_install_tool source name component)
  set(script ${SCENEBENCH_TOOLS_STAGE}/share/scenebench/tools/${source})
  set(source ${PROJECT_SOURCE_DIR}/tools/${source})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "^#![^\n]*" "#!${SCENEBENCH_TOOLS_PYTHON}" text "${text}")
  file(WRITE ${script}.new "${text}")
  # Rewritten only when its text changes, so that a configure rebuilds nothing.
  configure_file(${script}.new ${script} COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(REMOVE ${script}.new)
  install(PROGRAMS ${script} DESTINATION ${tools_folder} COMPONENT ${component})
  # bin/ and share/ lie side by side under every prefix.
  set(program ${SCENEBENCH_TOOLS_STAGE}/bin/${name})
  get_filename_component(script_name ${script} NAME)
  file(RELATIVE_PATH target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${tools_folder}/${script_name})
  file(MAKE_DIRECTORY ${SCENEBENCH_TOOLS_STAGE}/bin)
  file(CREATE_LINK ${target} ${program} SYMBOLIC)
  install(FILES ${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()
