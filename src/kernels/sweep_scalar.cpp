// The scalar kernel: one grid row at a time, through the same stretches of a
// row and the same predicates on lanes as the vector kernels, with one lane and
// libm. The tests on y are then constants within each stretch, and a sample
// costs only its tests on x and its sines and cosines.

#include "grid.hpp"
#include "lanes_scalar.hpp"
#include "scene.hpp"
#include "sweep_lanes.hpp"
#include "wrapping.hpp"

namespace scenebench {

extern constinit const Kernel SCALAR_KERNEL = lane_kernel<ScalarLanes>("scalar", nullptr, "libm");

void sweep_row_scalar(double x, std::int32_t& partial_sum) {
  constexpr double z = 0.0;
  for_each_sample_in_row(
      [&](double y) { partial_sum = wrapping_add(partial_sum, classify_point(x, y, z)); });
}

}  // namespace scenebench
