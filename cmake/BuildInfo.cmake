# The build information of scenebench and scenebench-info: the project's
# version, the git commit, the build type and C++ compile flags in effect, and
# an id that tells this build from any other.
#
# The id is a digest of what is built: the sources (their paths within the
# project and their contents), the compiler and its version, the flags of the
# configuration and the kernels; not where the sources or the build folder lie,
# so the same build made in another folder or on another machine has the same
# id. The headers are written at build time, and
# only when their text changes, so a configure with nothing changed rebuilds
# nothing and keeps the id, and an edited source gives a new id.
#
# Call after the flags, options and kernels are settled. Defines the INTERFACE
# library build_info, whose include folder holds build_id.hpp (the id alone) and
# build_info.hpp (everything).

function(scenebench_git_commit result)
  set(commit "unknown")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE status
      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0)
      set(commit "${head}")
      # A new commit or checkout configures again, so the commit stays current.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-dir --symbolic-full-name HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE git_lines OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(REPLACE "\n" ";" git_lines "${git_lines}")
      list(GET git_lines 0 git_dir)
      get_filename_component(git_dir "${git_dir}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      set(watched "${git_dir}/HEAD")
      list(LENGTH git_lines count)
      if(count GREATER 1)
        list(GET git_lines 1 ref)
        if(EXISTS "${git_dir}/${ref}")
          list(APPEND watched "${git_dir}/${ref}")
        endif()
      endif()
      if(EXISTS "${git_dir}/packed-refs")
        list(APPEND watched "${git_dir}/packed-refs")
      endif()
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${watched})
    endif()
  endif()
  set(${result} "${commit}" PARENT_SCOPE)
endfunction()

# The C++ flags of the build type CONFIG (upper case; empty for none).
function(scenebench_cxx_flags config result)
  get_directory_property(options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  list(JOIN options " " options)
  set(flags "${CMAKE_CXX_FLAGS}")
  if(config)
    string(APPEND flags " ${CMAKE_CXX_FLAGS_${config}}")
  endif()
  string(APPEND flags " ${options}")
  string(STRIP "${flags}" flags)
  string(REGEX REPLACE " +" " " flags "${flags}")
  set(${result} "${flags}" PARENT_SCOPE)
endfunction()

function(scenebench_write_build_info kernel_names)
  scenebench_git_commit(commit)
  # What the build-time script needs, written only when it changes. Bracket
  # arguments keep flags and paths exactly as they are.
  set(inputs "set(VERSION [==[${PROJECT_VERSION}]==])\n")
  string(APPEND inputs "set(GIT_COMMIT [==[${commit}]==])\n")
  string(APPEND inputs "set(COMPILER [==[${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}]==])\n")
  string(APPEND inputs "set(KERNELS [==[${kernel_names}]==])\n")
  string(APPEND inputs "set(SOURCE_DIR [==[${PROJECT_SOURCE_DIR}]==])\n")
  set(configs "" ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  list(REMOVE_DUPLICATES configs)
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" config)
    scenebench_cxx_flags("${config}" flags)
    string(APPEND inputs "set(FLAGS_${config} [==[${flags}]==])\n")
  endforeach()
  # Every file of the programs' sources; a file added or removed configures again.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*)
  list(SORT sources)
  string(APPEND inputs "set(SOURCES [==[${sources}]==])\n")
  set(inputs_file ${PROJECT_BINARY_DIR}/build_info/inputs.cmake)
  file(WRITE ${inputs_file}.new "${inputs}")
  configure_file(${inputs_file}.new ${inputs_file} COPYONLY)

  set(dir ${PROJECT_BINARY_DIR}/build_info/$<CONFIG>)
  set(script ${PROJECT_SOURCE_DIR}/cmake/WriteBuildInfo.cmake)
  set(templates ${PROJECT_SOURCE_DIR}/src/info/build_id.hpp.in
                ${PROJECT_SOURCE_DIR}/src/info/build_info.hpp.in)
  # The stamp is the command's output; the headers are byproducts that keep
  # their time stamps when their text stays the same, so nothing rebuilds.
  add_custom_command(OUTPUT ${dir}/stamp BYPRODUCTS ${dir}/build_id.hpp ${dir}/build_info.hpp
    COMMAND ${CMAKE_COMMAND} -DINPUTS=${inputs_file} -DCONFIG=$<CONFIG> -DOUTPUT_DIR=${dir}
            -DTEMPLATE_DIR=${PROJECT_SOURCE_DIR}/src/info -P ${script}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/stamp
    DEPENDS ${inputs_file} ${script} ${templates} ${sources}
    COMMENT "Build information"
    VERBATIM)
  add_custom_target(build_info_headers DEPENDS ${dir}/stamp)
  add_library(build_info INTERFACE)
  target_include_directories(build_info INTERFACE ${dir})
  add_dependencies(build_info build_info_headers)
endfunction()
