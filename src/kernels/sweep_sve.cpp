// The SVE kernel of one vector length. The build compiles this file once per
// length N, with -msve-vector-bits=N, into the kernel sveN; nothing in it runs
// unless the processor's SVE vectors are exactly N bits long.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_sve.hpp"

#define SCENEBENCH_STRINGIFY_(text) #text
#define SCENEBENCH_STRINGIFY(text) SCENEBENCH_STRINGIFY_(text)
#define SCENEBENCH_SVE_KERNEL_(bits) SVE##bits##_KERNEL
#define SCENEBENCH_SVE_KERNEL(bits) SCENEBENCH_SVE_KERNEL_(bits)

namespace scenebench {

// Named, and chosen by, "sveN" for SVE vectors of N bits.
extern constinit const Kernel SCENEBENCH_SVE_KERNEL(__ARM_FEATURE_SVE_BITS) =
    lane_kernel<SveKernelLanes>("sve" SCENEBENCH_STRINGIFY(__ARM_FEATURE_SVE_BITS),
                                "sve" SCENEBENCH_STRINGIFY(__ARM_FEATURE_SVE_BITS),
                                {"SLEEF", "Sleef_sincosdx_u35sve", 3.5});

}  // namespace scenebench
