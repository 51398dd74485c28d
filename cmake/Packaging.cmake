# The Debian packages, made by `cpack -G DEB` in the build folder from what
# `cmake --install` installs under /usr: `scenebench` (the benchmark, its
# companion, the tools, their data and man pages), `scenebench-server` (the
# results server, its systemd unit and settings) and, where MPI was found,
# `scenebench-mpi`. Their dependencies on shared libraries are computed by
# dpkg-shlibdeps; the tools' are named here. Include last, after every install
# rule.

set(SCENEBENCH_MAINTAINER "The scenebench developers <scenebench@example.org>")
set(CPACK_PACKAGE_NAME scenebench)
set(CPACK_PACKAGE_VENDOR "The scenebench developers")
set(CPACK_PACKAGE_CONTACT "${SCENEBENCH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCENEBENCH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)

# The descriptions: a summary line, then the extended description, whose
# lines cpack indents as Debian's format asks. The benchmark's package names
# the other programs it holds, from the list of programs.
set(companions "")
foreach(name IN LISTS SCENEBENCH_PROGRAMS)
  if(NOT name STREQUAL "scenebench" AND SCENEBENCH_PROGRAM_${name}_COMPONENT STREQUAL "benchmark")
    string(APPEND companions "\n${name}, which ${SCENEBENCH_PROGRAM_${name}_SUMMARY};")
  endif()
endforeach()
string(REGEX REPLACE ";$" "." companions "${companions}")
set(CPACK_DEBIAN_BENCHMARK_PACKAGE_NAME scenebench)
set(CPACK_COMPONENT_BENCHMARK_DESCRIPTION
    "floating-point throughput benchmark of a shared-memory multiprocessor
scenebench classifies a fixed grid of 3001 x 3001 points against an analytic
scene of four solids, ${SCENEBENCH_PASS_COUNT} passes over, spread over all
processors with OpenMP, and prints the elapsed seconds and a checksum of the
work (${SCENEBENCH_KNOWN_TOTAL} on every run).
.
Kernels: ${kernel_names}.
The widest that the processor supports is chosen at run time.
.
With it:${companions}")
set(CPACK_DEBIAN_BENCHMARK_PACKAGE_DEPENDS
    "python3, python3-scipy, python3-jinja2, gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_BENCHMARK_PACKAGE_RECOMMENDS "python3-jsonschema")
# The tools' bytecode: compiled at install, removed at removal, as Debian's
# Python packages do, so that a tool run as root leaves nothing behind.
set(CPACK_DEBIAN_BENCHMARK_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm)
set(CPACK_COMPONENTS_ALL benchmark server)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME scenebench-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "results server of scenebench: many machines' results over time
scenebench-server keeps the reports that scenebench-upload sends, from every
node and build of a centre, in PostgreSQL: each checked against the
benchmark's known total, kept whole and once, its machine's series and their
change points found as it arrives. It shows them as pages in the look of
scenebench-site and as JSON.
.
Its systemd unit runs it as the system user scenebench-server, its database
in /var/lib/scenebench-server and its settings in /etc/scenebench/server.conf.
Removing the package keeps the reports; purging it removes them.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
    "python3, scenebench (= ${PROJECT_VERSION}), adduser, postgresql, python3-flask, python3-flask-limiter, python3-psycopg, python3-gunicorn, python3-jsonschema, python3-prometheus-client")
set(CPACK_DEBIAN_SERVER_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/server/postinst ${PROJECT_SOURCE_DIR}/packaging/server/prerm
    ${PROJECT_SOURCE_DIR}/packaging/server/postrm ${PROJECT_SOURCE_DIR}/packaging/server/conffiles)
# The system's files of the server: in its package alone, not in an install
# under another prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/server/scenebench-server.service
        DESTINATION /lib/systemd/system COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/server/server.conf
        DESTINATION /etc/scenebench COMPONENT server EXCLUDE_FROM_ALL)
# Alerting rules for Prometheus over the fleet's text files and the server's
# metrics, with the tools.
install(FILES ${PROJECT_SOURCE_DIR}/docs/scenebench-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/scenebench/examples COMPONENT benchmark)
# An example site for Debian's nginx in front of it, with TLS.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/server/nginx-site.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/scenebench-server/examples
        RENAME scenebench-server.nginx COMPONENT server)
if(TARGET scenebench-mpi)
  set(CPACK_DEBIAN_MPI_PACKAGE_NAME scenebench-mpi)
  set(CPACK_COMPONENT_MPI_DESCRIPTION
      "scenebench on every rank of an MPI job at once
scenebench-mpi runs scenebench's whole run on every rank of an MPI job at
once, times each rank, checks every total and flags the ranks slower than
their kind's median.
.
scenebench-drain drains in Slurm the nodes its fleets find slow or wrong, and
returns to service the nodes it drained once they pass their checks.")
  # scenebench-drain is one of the tools: their package and Python.
  set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "python3, scenebench (= ${PROJECT_VERSION})")
  # The launcher of the MPI it was built with.
  if(SCENEBENCH_MPI_FLAVOUR STREQUAL "mpich")
    set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS "mpich, slurm-client")
  else()
    set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS "openmpi-bin, slurm-client")
  endif()
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()

# Each package's copyright and changelog, as Debian policy asks of every
# package: /usr/share/doc/PACKAGE/copyright and changelog.gz.
# The entry's date: the commit's, so that the text stays the same from one
# configuration to the next.
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT changelog_date)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(package_docs)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(MAINTAINER "${SCENEBENCH_MAINTAINER}")
  set(DATE "${changelog_date}")
  set(folder ${CMAKE_BINARY_DIR}/packaging/${PACKAGE})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${folder}/changelog @ONLY)
  add_custom_command(OUTPUT ${folder}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E chdir ${folder} gzip -9nkf changelog
    DEPENDS ${folder}/changelog)
  list(APPEND package_docs ${folder}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${folder}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE} COMPONENT ${component})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${package_docs})

configure_file(${PROJECT_SOURCE_DIR}/packaging/CPackProjectConfig.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
