// The AdvSIMD (NEON) kernel for aarch64, with SLEEF's vector sine and cosine.

#include "lanes_neon.hpp"
#include "sweep_lanes.hpp"

namespace scenebench {

extern constinit const Kernel NEON_KERNEL = lane_kernel<NeonQuadLanes>("neon", "asimd", "SLEEF");

}  // namespace scenebench
