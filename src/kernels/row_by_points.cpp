// The rows a vector kernel leaves over, where the row count is not a multiple
// of its width: by classify_point, sample by sample, in the grid's order.
// Compiled once, for the baseline processor, like the scene itself.

#include "kernels/grid.hpp"
#include "kernels/sweep_lanes.hpp"
#include "kernels/wrapping.hpp"
#include "scene/scene.hpp"

namespace scenebench {

void sweep_row_by_points(double x, std::int32_t& partial_sum) {
  constexpr double z = 0.0;
  for_each_sample_in_row(
      [&](double y) { partial_sum = wrapping_add(partial_sum, classify_point(x, y, z)); });
}

}  // namespace scenebench
