// The AVX2 kernel. This file alone is compiled for AVX2; nothing in it runs
// unless the processor supports it.

#include "lanes_avx2.hpp"
#include "sweep_lanes.hpp"

namespace scenebench {

static_assert(Avx2Lanes::WIDTH == AVX2_KERNEL_LANES);

void sweep_pass_avx2(std::int32_t& partial_sum) { sweep_pass_lanes<Avx2Lanes>(partial_sum); }

void classify_rows_avx2(const double* x, bool by_stretches, int* codes) {
  classify_rows_lanes<Avx2Lanes>(x, by_stretches, codes);
}

}  // namespace scenebench
