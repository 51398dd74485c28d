#pragma once

#include "base/target_namespace.hpp"

// The walk over the grid of one pass. Coordinates come only from repeated
// additions of GRID_STEP: a closed form such as X_START + i * GRID_STEP gives other
// values, and the region codes near the borders depend on the exact ones. Both
// loops test their coordinate after stepping it, so the first row and the first
// sample of a row are taken untested.

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Both coordinates are running sums of GRID_STEP, the double nearest 0.001, and
// each loop goes on while its coordinate stays strictly below its limit.
inline constexpr double GRID_STEP = 0.001;
inline constexpr double X_START = -1.5;
inline constexpr double X_LIMIT = 1.5;
inline constexpr double Y_START = -1.0;
inline constexpr double Y_LIMIT = 2.0;

// Calls visit_row(x) for every row of a pass, in order.
template <class RowVisitor>
constexpr void for_each_row(RowVisitor&& visit_row) {
  double x = X_START;
  do {
    visit_row(x);
    x += GRID_STEP;
  } while (x < X_LIMIT);
}

// Calls visit_sample(y) for every sample of one row, in order; y restarts at
// Y_START in every row.
template <class SampleVisitor>
constexpr void for_each_sample_in_row(SampleVisitor&& visit_sample) {
  double y = Y_START;
  do {
    visit_sample(y);
    y += GRID_STEP;
  } while (y < Y_LIMIT);
}

// Samples in a row, as the walk above makes them.
inline constexpr int ROW_SAMPLES = [] {
  int samples = 0;
  for_each_sample_in_row([&](double) { ++samples; });
  return samples;
}();

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
