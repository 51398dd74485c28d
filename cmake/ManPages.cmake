# The man pages, in section 1: scenebench(1) from its Markdown page
# (docs/man/scenebench.1.md, through pandoc), every other program's from its
# own --help (through help2man) with the hand-written sections of
# docs/man/NAME.h2m. Each is installed gzipped, with the component of its
# program. Built where help2man and pandoc are found and the build's programs
# run here (not when cross-compiling, nor in a sanitized build);
# SCENEBENCH_MAN_PAGES says whether they are.

set(SCENEBENCH_MAN_PAGES OFF)
find_program(HELP2MAN help2man)
find_program(PANDOC pandoc)
find_program(GZIP gzip)
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Man pages not built: a cross build's programs do not run here to print their --help")
  return()
endif()
if(SCENEBENCH_SANITIZE OR SCENEBENCH_THREAD_SANITIZER)
  # A sanitizer's report (MPI's own allocations, say) would end up in the pages.
  message(STATUS "Man pages not built: a sanitized build's programs are not for installing")
  return()
endif()
if(NOT HELP2MAN OR NOT PANDOC OR NOT GZIP)
  message(STATUS "Man pages will not be made, installed or packaged: install help2man and "
                 "pandoc (Debian: apt-get install help2man pandoc) and configure again")
  return()
endif()
set(SCENEBENCH_MAN_PAGES ON)

set(man_sources ${PROJECT_SOURCE_DIR}/docs/man)
set(man_folder ${CMAKE_BINARY_DIR}/man)
set(man_pages)

# The page of NAME, written by hand (for a program without options) in
# docs/man/NAME.1.md, with the facts it quotes from the facts file; installed
# with COMPONENT.
function(scenebench_pandoc name component)
  # @SCENEBENCH_EXIT_STATUS_LIST@: the program's exit statuses, from the facts
  # file, as a definition list in the order of their numbers.
  scenebench_exit_status_meanings(${name} pairs)
  set(entries)
  while(pairs)
    list(POP_FRONT pairs status meaning)
    list(APPEND entries "**${status}**\n: ${meaning}\n\n")
  endwhile()
  list(SORT entries COMPARE NATURAL)
  list(JOIN entries "" SCENEBENCH_EXIT_STATUS_LIST)
  configure_file(${man_sources}/${name}.1.md ${man_folder}/${name}.1.md @ONLY)
  add_custom_command(OUTPUT ${man_folder}/${name}.1.gz
    COMMAND ${PANDOC} --standalone --to man ${man_folder}/${name}.1.md -o ${man_folder}/${name}.1
    COMMAND ${GZIP} -9nf ${man_folder}/${name}.1
    DEPENDS ${man_folder}/${name}.1.md
    COMMENT "Man page ${name}(1)")
  install(FILES ${man_folder}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
  set(man_pages ${man_pages} ${man_folder}/${name}.1.gz PARENT_SCOPE)
endfunction()

# The page of NAME, from the --help of COMMAND, installed with COMPONENT. The
# wide COLUMNS keeps argparse's usage on one line, where help2man finds it.
function(scenebench_help2man name component command)
  # help2man takes whatever the program prints, a traceback too: the page is
  # made only from a --help that succeeds.
  add_custom_command(OUTPUT ${man_folder}/${name}.1.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${command} -P ${PROJECT_SOURCE_DIR}/cmake/CheckHelp.cmake
    COMMAND ${CMAKE_COMMAND} -E env COLUMNS=1000 ${HELP2MAN} --no-info --no-discard-stderr --section=1
            --version-string=${PROJECT_VERSION} --include=${man_sources}/${name}.h2m
            --output=${man_folder}/${name}.1 ${command}
    COMMAND ${GZIP} -9nf ${man_folder}/${name}.1
    DEPENDS ${command} ${man_sources}/${name}.h2m ${PROJECT_SOURCE_DIR}/cmake/CheckHelp.cmake ${ARGN}
    COMMENT "Man page ${name}(1)")
  install(FILES ${man_folder}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
  set(man_pages ${man_pages} ${man_folder}/${name}.1.gz PARENT_SCOPE)
endfunction()

# Every program's page, as the list of programs says it is made.
foreach(name IN LISTS SCENEBENCH_PROGRAMS)
  set(component ${SCENEBENCH_PROGRAM_${name}_COMPONENT})
  set(target ${SCENEBENCH_PROGRAM_${name}_TARGET})
  if(SCENEBENCH_PROGRAM_${name}_MAN_PAGE STREQUAL "pandoc")
    scenebench_pandoc(${name} ${component})
  elseif(target)
    scenebench_help2man(${name} ${component} $<TARGET_FILE:${target}> ${target})
  else()
    scenebench_help2man(${name} ${component} ${SCENEBENCH_TOOLS_STAGE}/bin/${name})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
