#include "kernels.hpp"

#include <iterator>
#include <string_view>

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#include <sys/prctl.h>
#endif

namespace scenebench {

namespace {

constexpr Kernel kKernels[] = {
#if defined(SCENEBENCH_AVX2_KERNEL)
    {"avx2", "avx2", AVX2_KERNEL_LANES, sweep_pass_avx2, classify_rows_avx2},
#endif
#if defined(SCENEBENCH_SVE_KERNELS)
    {"sve512", "sve512", SVE_KERNEL_LANES, sweep_pass_sve512, classify_rows_sve512},
    {"sve256", "sve256", SVE_KERNEL_LANES, sweep_pass_sve256, classify_rows_sve256},
    {"sve128", "sve128", SVE_KERNEL_LANES, sweep_pass_sve128, classify_rows_sve128},
#endif
#if defined(SCENEBENCH_NEON_KERNEL)
    {"neon", "asimd", NEON_KERNEL_LANES, sweep_pass_neon, classify_rows_neon},
#endif
    {"scalar", nullptr, 1, sweep_pass_scalar, classify_rows_scalar},
};

}  // namespace

std::span<const Kernel> compiled_kernels() { return kKernels; }

const Kernel& choose_kernel(bool (*cpu_supports)(const char* feature)) {
  for (const Kernel& kernel : kKernels) {
    if (!kernel.cpu_feature || cpu_supports(kernel.cpu_feature)) return kernel;
  }
  return kKernels[std::size(kKernels) - 1];
}

bool this_cpu_supports([[maybe_unused]] const char* feature) {
#if defined(SCENEBENCH_AVX2_KERNEL)
  // The compiler's run-time check also confirms that the operating system
  // saves the vector registers.
  if (feature == std::string_view("avx2")) return __builtin_cpu_supports("avx2");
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
  return false;
}

}  // namespace scenebench
