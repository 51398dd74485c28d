# Cross-compiles for aarch64 Linux with Debian's cross compiler, against the
# arm64 libraries of a multiarch system (dpkg --add-architecture arm64; SLEEF
# and GoogleTest from libsleef-dev:arm64 and libgtest-dev:arm64). Tests run
# under qemu-aarch64 on an emulated Cortex-A72 (AdvSIMD, no SVE).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_program(QEMU_AARCH64 qemu-aarch64)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -cpu cortex-a72)
endif()
