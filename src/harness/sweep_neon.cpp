// The AdvSIMD (NEON) kernel for aarch64, with SLEEF's vector sine and cosine.

#include "lanes_neon.hpp"
#include "sweep_lanes.hpp"

namespace scenebench {

static_assert(NeonQuadLanes::WIDTH == NEON_KERNEL_LANES);

void sweep_pass_neon(std::int32_t& partial_sum) { sweep_pass_lanes<NeonQuadLanes>(partial_sum); }

void classify_rows_neon(const double* x, bool by_stretches, int* codes) {
  classify_rows_lanes<NeonQuadLanes>(x, by_stretches, codes);
}

}  // namespace scenebench
