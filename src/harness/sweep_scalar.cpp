// The scalar kernel: the reference sweep, one classify_point per sample.

#include "grid.hpp"
#include "kernels.hpp"
#include "scene.hpp"
#include "wrapping.hpp"

namespace scenebench {

// Adds the classification of each sample, taken one at a time at z = 0, to a running sum. A pass
// repeats the row sweep for each x, and the caller sets the sum's starting value.
void sweep_row_scalar(double x, std::int32_t& partial_sum) {
  constexpr double z = 0.0;
  for_each_sample_in_row(
      [&](double y) { partial_sum = wrapping_add(partial_sum, classify_point(x, y, z)); });
}

void sweep_pass_scalar(std::int32_t& partial_sum) {
  for_each_row([&](double x) { sweep_row_scalar(x, partial_sum); });
}

// Reads one x only and writes one code per sample, so codes needs room for a whole row.
void classify_rows_scalar(const double* x, bool, int* codes) {
  for_each_sample_in_row([&](double y) { *codes++ = classify_point(x[0], y, 0.0); });
}

}  // namespace scenebench
