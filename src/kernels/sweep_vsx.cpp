// The VSX kernel for POWER, with SLEEF's vector sine and cosine. This file
// alone is compiled for VSX; nothing in it runs unless the processor has it.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_vsx.hpp"

namespace scenebench {

extern constinit const Kernel VSX_KERNEL =
    lane_kernel<VsxKernelLanes<>>("vsx", "vsx", {"SLEEF", "Sleef_sincosd2_u35vsx", 3.5});

}  // namespace scenebench
