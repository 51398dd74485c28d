# Writes build_info.hpp for scenebench-info and the benchmark's build marker:
# the project's version, the git commit, the C++ compile flags in effect, and
# an id that tells this build from any other.
# Call after the flags, options and kernels are settled.

function(scenebench_write_build_info)
  find_package(Git QUIET)
  set(commit "unknown")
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

  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  get_directory_property(options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  list(JOIN options " " options)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ${options}")
  string(STRIP "${flags}" flags)
  string(REGEX REPLACE " +" " " flags "${flags}")

  string(TIMESTAMP configured UTC)
  string(SHA1 id "${PROJECT_BINARY_DIR};${CMAKE_CXX_COMPILER};${flags};${commit};${configured}")

  set(SCENEBENCH_GIT_COMMIT "${commit}")
  set(SCENEBENCH_COMPILE_FLAGS "${flags}")
  set(SCENEBENCH_BUILD_ID "${id}")
  configure_file(${PROJECT_SOURCE_DIR}/src/info/build_info.hpp.in
                 ${PROJECT_BINARY_DIR}/generated/build_info.hpp @ONLY)
endfunction()
