# SCENEBENCH_PROCESSOR_FAMILY: what the build compiles for, decided once from
# the target's processor name and pointer size: x86-64, x86 (32-bit), aarch64,
# ppc64le (POWER, little-endian), or other.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(SCENEBENCH_PROCESSOR_FAMILY x86-64)
  else()
    set(SCENEBENCH_PROCESSOR_FAMILY x86)
  endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(SCENEBENCH_PROCESSOR_FAMILY aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ppc64le|powerpc64le)$")
  set(SCENEBENCH_PROCESSOR_FAMILY ppc64le)
else()
  set(SCENEBENCH_PROCESSOR_FAMILY other)
endif()
