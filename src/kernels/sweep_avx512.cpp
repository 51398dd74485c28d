// The AVX-512 kernel with glibc's libmvec, its sine and its cosine called one
// after the other. This file alone is compiled for AVX-512F; nothing in it runs
// unless the processor and the operating system support it.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_avx512.hpp"

namespace scenebench {

extern constinit const Kernel AVX512_KERNEL = lane_kernel<Avx512KernelLanes<Avx512Lanes>>(
    "avx512", "avx512f", {"libmvec", "_ZGVeN8v_sin and _ZGVeN8v_cos", 4.0});

}  // namespace scenebench
