// The AVX-512 kernel. This file alone is compiled for AVX-512F; nothing in it
// runs unless the processor and the operating system support it.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_avx512.hpp"

namespace scenebench {

extern constinit const Kernel AVX512_KERNEL =
    lane_kernel<Avx512KernelLanes<>>("avx512", "avx512f", "libmvec");

}  // namespace scenebench
