/*
 * Holds the kernels built into this binary in order of preference and picks the first one the
 * processor supports.
 */
#include "kernels.hpp"

#include <iterator>

namespace scenebench {

namespace {

// Order matters: a wider SVE kernel must precede a narrower one to be preferred, and scalar, which
// requires no feature, must stay last.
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
    // The null test comes first, so cpu_supports is never asked about a null name.
    if (!kernel.cpu_feature || cpu_supports(kernel.cpu_feature)) return kernel;
  }
  return kKernels[std::size(kKernels) - 1];
}

}  // namespace scenebench
