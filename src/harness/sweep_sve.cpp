// The SVE kernel of one vector length. The build compiles this file once per
// length N, with -msve-vector-bits=N, into sweep_pass_sveN and
// classify_rows_sveN; nothing in it runs unless the processor's SVE vectors
// are exactly N bits long.

#include "lanes_sve.hpp"
#include "sweep_lanes.hpp"

#define SCENEBENCH_SVE_NAME_(name, bits) name##_sve##bits
#define SCENEBENCH_SVE_NAME(name, bits) SCENEBENCH_SVE_NAME_(name, bits)

namespace scenebench {

static_assert(SveKernelLanes::WIDTH == SVE_KERNEL_LANES);

void SCENEBENCH_SVE_NAME(sweep_pass, __ARM_FEATURE_SVE_BITS)(std::int32_t& partial_sum) {
  sweep_pass_lanes<SveKernelLanes>(partial_sum);
}

void SCENEBENCH_SVE_NAME(classify_rows, __ARM_FEATURE_SVE_BITS)(const double* x,
                                                                bool by_stretches, int* codes) {
  classify_rows_lanes<SveKernelLanes>(x, by_stretches, codes);
}

}  // namespace scenebench
