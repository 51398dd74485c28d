// The AVX-512 kernel with SLEEF's routine for the sine-and-cosine pair: the
// AVX-512 kernel's sweep, with each group's pair from one call. This file
// alone is compiled for AVX-512F; nothing in it runs unless the processor and
// the operating system support it.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_avx512.hpp"

namespace scenebench {

extern constinit const Kernel AVX512_SLEEF_KERNEL =
    lane_kernel<Avx512KernelLanes<Avx512SleefLanes>>("avx512_sleef", "avx512f",
                                                     {"SLEEF", "Sleef_sincosd8_u35avx512f", 3.5});

}  // namespace scenebench
