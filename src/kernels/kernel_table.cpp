#include "kernels/kernel.hpp"

namespace scenebench {

// Each defined in its kernel's file; only those this build compiles are used.
extern const Kernel AVX512_KERNEL, AVX2_KERNEL, SVE512_KERNEL, SVE256_KERNEL, SVE128_KERNEL,
    NEON_KERNEL, SCALAR_SSE4_KERNEL, SCALAR_KERNEL;

namespace {

// Widest first: the order in which the processor is asked.
// clang-format off
constexpr const Kernel* COMPILED_KERNELS[] = {
#if defined(SCENEBENCH_AVX512_KERNEL)
    &AVX512_KERNEL,
#endif
#if defined(SCENEBENCH_AVX2_KERNEL)
    &AVX2_KERNEL,
#endif
#if defined(SCENEBENCH_SVE_KERNELS)
    &SVE512_KERNEL,
    &SVE256_KERNEL,
    &SVE128_KERNEL,
#endif
#if defined(SCENEBENCH_NEON_KERNEL)
    &NEON_KERNEL,
#endif
#if defined(SCENEBENCH_SCALAR_SSE4_KERNEL)
    &SCALAR_SSE4_KERNEL,
#endif
    &SCALAR_KERNEL,
};
// clang-format on

}  // namespace

std::span<const Kernel* const> compiled_kernels() { return COMPILED_KERNELS; }

const Kernel& choose_kernel(bool (*cpu_supports)(const char* feature)) {
  for (const Kernel* kernel : COMPILED_KERNELS) {
    if (!kernel->cpu_feature || cpu_supports(kernel->cpu_feature)) return *kernel;
  }
  return SCALAR_KERNEL;
}

const Kernel& kernel_in_use() {
  // Chosen once, on first use (the first pass), from what the processor supports.
  static const Kernel& kernel = choose_kernel(this_cpu_supports);
  return kernel;
}

}  // namespace scenebench
