// The AVX2 kernel. This file alone is compiled for AVX2; nothing in it runs
// unless the processor supports it.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_avx2.hpp"

namespace scenebench {

extern constinit const Kernel AVX2_KERNEL = lane_kernel<Avx2KernelLanes<>>(
    "avx2", "avx2", {"libmvec", "_ZGVdN4v_sin and _ZGVdN4v_cos", 4.0});

}  // namespace scenebench
