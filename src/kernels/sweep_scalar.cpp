// The scalar kernel: one grid row at a time, through the same stretches of a
// row and the same predicates on lanes as the vector kernels, with one lane and
// libm. The tests on y are then constants within each stretch, and a sample
// costs only its tests on x and its sines and cosines.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_scalar.hpp"

namespace scenebench {

extern constinit const Kernel SCALAR_KERNEL =
    lane_kernel<ScalarLanes>("scalar", nullptr, LIBM_SIN_AND_COS);

}  // namespace scenebench
