#pragma once

// The vector kernels' pass: one grid row in each lane.
//
// The rows' x values are taken in order from the same running sum as the scalar
// sweep, L::WIDTH at a time. Each lane keeps its own running y, restarted at
// Y_START for every group of rows; since every lane starts alike and steps alike,
// all lanes hold the same y, and the loop's test reads the first. The rows left
// over at the end go through the scalar kernel. Include only in code compiled
// for L's instruction set.

#include <cstdint>

#include "grid.hpp"
#include "kernels.hpp"
#include "scene_lanes.hpp"
#include "wrapping.hpp"

namespace scenebench {

// Sweeps the rows x[0], x[1], ... together. Flattened, so that the predicates
// are inlined into the loop and only the maths library is called.
template <class L>
[[gnu::flatten]] void sweep_rows_lanes(typename L::Vec x, std::int32_t& partial_sum) {
  const typename L::Vec z{};
  typename L::Vec y = typename L::Vec{} + Y_START;  // every lane at Y_START
  typename L::Mask code_sums{};  // at most 4 * 3001 per lane
  do {
    code_sums += lanes::classify_points<L>(x, y, z);
    y += GRID_STEP;
  } while (L::first(y) < Y_LIMIT);

  std::int32_t rows_sum = 0;
  for (int i = 0; i < L::WIDTH; ++i) rows_sum += static_cast<std::int32_t>(code_sums[i]);
  partial_sum = wrapping_add(partial_sum, rows_sum);
}

template <class L>
void sweep_pass_lanes(std::int32_t& partial_sum) {
  double x[L::WIDTH];
  int rows = 0;
  for_each_row([&](double row_x) {
    x[rows++] = row_x;
    if (rows == L::WIDTH) {
      sweep_rows_lanes<L>(L::load(x), partial_sum);
      rows = 0;
    }
  });
  for (int i = 0; i < rows; ++i) sweep_row_scalar(x[i], partial_sum);
}

template <class L>
void classify_lanes(const double* x, const double* y, int* codes) {
  const typename L::Mask result =
      lanes::classify_points<L>(L::load(x), L::load(y), typename L::Vec{});
  for (int i = 0; i < L::WIDTH; ++i) codes[i] = static_cast<int>(result[i]);
}

}  // namespace scenebench
