// The AdvSIMD (NEON) kernel for aarch64, with SLEEF's vector sine and cosine.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_neon.hpp"

namespace scenebench {

extern constinit const Kernel NEON_KERNEL =
    lane_kernel<NeonQuadLanes>("neon", "asimd", {"SLEEF", "Sleef_sincosd2_u35advsimd", 3.5});

}  // namespace scenebench
