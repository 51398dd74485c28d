// What the processor and its operating system support, asked at run time. In
// a file of its own, so that a test program can stand in its own answers.
#include <string_view>

#include "kernels/kernel.hpp"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#include <sys/prctl.h>
#endif
#if defined(__powerpc64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace scenebench {

bool this_cpu_supports([[maybe_unused]] const char* feature) {
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's run-time check also confirms that the operating system
  // saves the vector registers (and, for AVX-512, the mask registers).
  if (feature == std::string_view("sse4.1")) return __builtin_cpu_supports("sse4.1");
  if (feature == std::string_view("avx2")) return __builtin_cpu_supports("avx2");
  if (feature == std::string_view("avx512f")) return __builtin_cpu_supports("avx512f");
#endif
#if defined(__aarch64__) && defined(__linux__)
  // The kernel tells which units it enables for this process; SVE's vector
  // length is the operating system's setting, in bytes.
  const unsigned long hwcap = getauxval(AT_HWCAP);
  if (feature == std::string_view("asimd")) return hwcap & HWCAP_ASIMD;
  if (!(hwcap & HWCAP_SVE)) return false;
  const int vector_length = prctl(PR_SVE_GET_VL);
  if (vector_length < 0) return false;
  const int bits = 8 * (vector_length & PR_SVE_VL_LEN_MASK);
  if (feature == std::string_view("sve128")) return bits == 128;
  if (feature == std::string_view("sve256")) return bits == 256;
  if (feature == std::string_view("sve512")) return bits == 512;
#endif
#if defined(__powerpc64__) && defined(__linux__)
  return power_hwcap_supports(feature, getauxval(AT_HWCAP));
#endif
  return false;
}

bool power_hwcap_supports(const char* feature, unsigned long hwcap) {
  // The kernel's word on the units it enables for this process (Linux's
  // PPC_FEATURE_HAS_VSX, the same bit on every POWER from POWER7 on).
  constexpr unsigned long HAS_VSX = 0x00000080;
  return feature == std::string_view("vsx") && (hwcap & HAS_VSX) != 0;
}

}  // namespace scenebench
