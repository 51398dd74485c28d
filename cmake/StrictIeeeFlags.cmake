# Refuses, at configure time, every compiler flag that lets the compiler change
# the results of double-precision arithmetic. The grid's running sums and the
# region borders depend on every rounding, so such a build would report a wrong
# total, or a right one by luck.
#
# Flags reach the compiler by several routes; all of them are read here:
#   - CMAKE_CXX_FLAGS (where CXXFLAGS and a toolchain file's CMAKE_CXX_FLAGS_INIT
#     land) and the compiler's own arguments (CXX="g++ -ffast-math");
#   - CMAKE_CXX_FLAGS_<CONFIG> for every standard configuration, the build type
#     whatever its case, and every configuration of a multi-config generator;
#   - the directory's compile options and definitions, which include those a
#     parent project or a toolchain file added with add_compile_options().
# Options put on a target after this point are caught when the sources compile
# (strict_ieee.hpp) and by the unit tests, which check what the compiler did.

set(SCENEBENCH_UNSAFE_MATH_FLAGS
  -ffast-math -Ofast -funsafe-math-optimizations -fassociative-math -freciprocal-math
  -ffinite-math-only -fno-honor-nans -fno-honor-infinities -fno-signed-zeros
  -ffp-contract=fast -ffp-contract=on -ffp-contract=fast-honor-pragmas -ffp-model=fast
  -fapprox-func -fsingle-precision-constant -fexcess-precision=fast -mfpmath=387
  -menable-unsafe-fp-math -mrecip -mrecip=.*)

function(scenebench_refuse_unsafe_math_flags)
  set(configs DEBUG RELEASE RELWITHDEBINFO MINSIZEREL ${CMAKE_BUILD_TYPE}
      ${CMAKE_CONFIGURATION_TYPES})
  set(routes CMAKE_CXX_FLAGS CMAKE_CXX_COMPILER_ARG1)
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" config)
    list(APPEND routes CMAKE_CXX_FLAGS_${config})
  endforeach()
  list(REMOVE_DUPLICATES routes)

  set(sources)
  foreach(route IN LISTS routes)
    separate_arguments(words NATIVE_COMMAND "${${route}}")
    list(TRANSFORM words PREPEND "${route}\t")
    list(APPEND sources ${words})
  endforeach()
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS)
    get_directory_property(words ${property})
    list(TRANSFORM words PREPEND "the directory's ${property} (add_compile_options or a parent project)\t")
    list(APPEND sources ${words})
  endforeach()

  foreach(source IN LISTS sources)
    string(REPLACE "\t" ";" source "${source}")
    list(GET source 0 route)
    list(GET source 1 word)
    foreach(flag IN LISTS SCENEBENCH_UNSAFE_MATH_FLAGS)
      # A word may sit inside a generator expression, such as $<$<CONFIG:Release>:-Ofast>.
      if(word MATCHES "(^|[:>,])${flag}($|[>,])")
        message(FATAL_ERROR
          "${word} (from ${route}) lets the compiler change the results of double arithmetic; "
          "scenebench needs strict IEEE-754 doubles, each operation rounded on its own. "
          "Remove it and configure again in a fresh build folder.")
      endif()
    endforeach()
  endforeach()
endfunction()
