# Cross-compiles for POWER (ppc64le) Linux with Debian's cross compiler, against
# the ppc64el libraries of a multiarch system (dpkg --add-architecture ppc64el;
# SLEEF and GoogleTest from libsleef-dev:ppc64el and libgtest-dev:ppc64el).
# Tests run under qemu-ppc64le on an emulated POWER9. The loader and the C
# library are both the multiarch ones (-L /): the cross sysroot's loader with
# the multiarch C library, another Debian revision, aborts every program at
# start.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(CMAKE_C_COMPILER powerpc64le-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc64le-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE powerpc64le-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_program(QEMU_PPC64LE qemu-ppc64le)
if(QEMU_PPC64LE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PPC64LE} -L / -cpu power9)
endif()
