# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, which has GCC's OpenMP runtime). The programs are linked statically, so
# that they run without the compiler's DLLs beside them; tests run under wine.
# GoogleTest is built from Debian's googletest sources, as Debian ships no
# Windows build of it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# OpenMP's runtime too: the archive, not the import library of libgomp-1.dll.
file(GLOB SCENEBENCH_MINGW_LIBGOMP /usr/lib/gcc/x86_64-w64-mingw32/*-posix/libgomp.a)
if(SCENEBENCH_MINGW_LIBGOMP)
  list(GET SCENEBENCH_MINGW_LIBGOMP 0 OpenMP_gomp_LIBRARY)
  set(OpenMP_gomp_LIBRARY ${OpenMP_gomp_LIBRARY} CACHE FILEPATH "GCC's OpenMP runtime, static")
endif()
set(SCENEBENCH_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests with")
# Wine in a prefix of the build's own, never the user's ~/.wine, and quiet.
find_program(WINE64 NAMES wine64 wine)
if(WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
                                    ${WINE64})
endif()
