# Builds for 32-bit x86 Linux with Debian's i686 cross compiler. The programs
# run on the x86-64 machine itself, against the i386 libraries of a multiarch
# system (dpkg --add-architecture i386; libc6:i386, libstdc++6:i386,
# libgomp1:i386, and libgtest-dev:i386 for the tests). The build adds what
# 32-bit x86 needs: SSE2 doubles and a 64-bit time_t.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
