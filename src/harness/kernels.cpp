#include "kernels.hpp"

#include <iterator>
#include <string_view>

namespace scenebench {

namespace {

constexpr Kernel kKernels[] = {
#if defined(SCENEBENCH_AVX2_KERNEL)
    {"avx2", "avx2", AVX2_KERNEL_LANES, sweep_pass_avx2, classify_rows_avx2},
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
  return false;
}

}  // namespace scenebench
