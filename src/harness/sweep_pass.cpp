#include "grid.hpp"
#include "passes.hpp"
#include "scene.hpp"
#include "wrapping.hpp"

namespace scenebench {

void sweep_pass(std::int32_t& partial_sum) {
  constexpr double z = 0.0;
  for_each_row([&](double x) {
    for_each_sample_in_row(
        [&](double y) { partial_sum = wrapping_add(partial_sum, classify_point(x, y, z)); });
  });
}

}  // namespace scenebench
