#pragma once

// The kernels' pass through the lane types: one grid row in each lane (one
// lane for the scalar kernel).
//
// The rows' x values are taken in order from the same running sum as the scalar
// sweep, L::WIDTH at a time. Each lane keeps its own running y, restarted at
// Y_START for every group of rows; since every lane starts alike and steps alike,
// all lanes hold the same y, and the tests on y alone are made on the first.
// The rows left over at the end go through narrower lanes where L has them,
// and through classify_point. Include only in code compiled for L's
// instruction set.
//
// A row is swept stretch by stretch (y_stretches.hpp): each stretch has a loop
// of its own, in which the tests on y are constants and the predicates reduce
// to straight-line code on x (loop unswitching, by hand). Should a pass ever
// find other stretches than those the loops were made for, it sweeps with
// every test on y made at every step instead.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/target_namespace.hpp"
#include "kernels/grid.hpp"
#include "kernels/kernel.hpp"
#include "kernels/wrapping.hpp"
#include "kernels/y_stretches.hpp"
#include "lanes/lane_type.hpp"
#include "scene/scene_lanes.hpp"

namespace scenebench {

// One row, by classify_point sample by sample: how the vector kernels sweep
// the rows left over when the row count is not a multiple of their width.
void sweep_row_by_points(double x, std::int32_t& partial_sum);

inline namespace SCENEBENCH_TARGET {

// What a sweep of a group of rows does with the codes of each step: adds them
// up (a pass), and with RecordCodes also writes them out (tests).
template <class L>
struct SumCodes {
  typename L::CodeSums code_sums{};
  void add(typename L::Codes codes) { L::add_codes(code_sums, codes); }
};

template <class L>
struct RecordCodes : SumCodes<L> {
  int* codes;  // L::WIDTH rows of one code per sample, row after row
  int sample = 0;
  void add(typename L::Codes step_codes) {
    SumCodes<L>::add(step_codes);
    for (int i = 0; i < L::WIDTH; ++i) {
      codes[i * ROW_SAMPLES + sample] = static_cast<int>(step_codes[i]);
    }
    ++sample;
  }
};

// The stretch's samples, from the current y on, with its tests as constants.
template <class L, YStretch stretch, class Sink>
[[gnu::noinline, gnu::flatten]] void sweep_y_stretch(typename L::Vec x, typename L::Vec& y,
                                                     Sink& sink) {
  // Local copies, so that the loop keeps them in registers.
  const typename L::Vec z{};
  typename L::Vec running_y = y;
  Sink local_sink = sink;
  for (int n = 0; n < stretch.samples; ++n) {
    local_sink.add(lanes::classify_points<L>(x, running_y, z, stretch.tests));
    running_y += GRID_STEP;
  }
  y = running_y;
  sink = local_sink;
}

template <class L, class Sink, std::size_t... I>
void sweep_rows_by_stretches(typename L::Vec x, Sink& sink, std::index_sequence<I...>) {
  typename L::Vec y = typename L::Vec{} + Y_START;  // every lane at Y_START
  (sweep_y_stretch<L, Y_STRETCHES[I]>(x, y, sink), ...);
}

// The same rows with every test on y made at every step, as the scalar sweep does.
template <class L, class Sink>
[[gnu::noinline, gnu::flatten]] void sweep_rows_tested(typename L::Vec x, Sink& sink) {
  const typename L::Vec z{};
  typename L::Vec y = typename L::Vec{} + Y_START;
  Sink local_sink = sink;
  do {
    local_sink.add(lanes::classify_points<L>(x, y, z, lanes::y_tests(L::first(y))));
    y += GRID_STEP;
  } while (L::first(y) < Y_LIMIT);
  sink = local_sink;
}

// Sweeps the rows x[0], x[1], ... together into sink.
template <class L, class Sink>
void sweep_rows_lanes(typename L::Vec x, bool stretches_hold, Sink& sink) {
  if (stretches_hold) {
    sweep_rows_by_stretches<L>(x, sink, std::make_index_sequence<Y_STRETCH_COUNT>{});
  } else {
    sweep_rows_tested<L>(x, sink);
  }
}

// Adds the codes of the L::WIDTH rows x[0], x[1], ... to partial_sum.
template <class L>
void sum_rows_lanes(const double* x, bool stretches_hold, std::int32_t& partial_sum) {
  SumCodes<L> sums;
  sweep_rows_lanes<L>(L::load(x), stretches_hold, sums);
  partial_sum = wrapping_add(partial_sum, L::total(sums.code_sums));
}

// The rows x[0] to x[rows - 1], too few to fill L's lanes: by L's groups where
// its lanes are groups of narrower ones (lane_groups.hpp), as many as they
// fill, and the rest by classify_point.
template <class L>
void sum_rows_left_over(const double* x, int rows, bool stretches_hold, std::int32_t& partial_sum) {
  if constexpr (requires { typename L::Group; }) {
    using Group = typename L::Group;
    static_assert(LaneType<Group>);
    for (; rows >= Group::WIDTH; rows -= Group::WIDTH, x += Group::WIDTH) {
      sum_rows_lanes<Group>(x, stretches_hold, partial_sum);
    }
    sum_rows_left_over<Group>(x, rows, stretches_hold, partial_sum);
  } else {
    for (int i = 0; i < rows; ++i) sweep_row_by_points(x[i], partial_sum);
  }
}

template <LaneType L>
void sweep_pass_lanes(std::int32_t& partial_sum) {
  const bool stretches_hold = y_stretches_hold();  // checked once per pass
  double x[L::WIDTH];
  int rows = 0;
  for_each_row([&](double row_x) {
    x[rows++] = row_x;
    if (rows == L::WIDTH) {
      sum_rows_lanes<L>(x, stretches_hold, partial_sum);
      rows = 0;
    }
  });
  sum_rows_left_over<L>(x, rows, stretches_hold, partial_sum);
}

// The codes of every sample of the rows x[0] to x[L::WIDTH - 1], as a pass
// computes them, by the stretches or, with stretches_hold false, tested.
template <LaneType L>
void classify_rows_lanes(const double* x, bool stretches_hold, int* codes) {
  RecordCodes<L> record;
  record.codes = codes;
  sweep_rows_lanes<L>(L::load(x), stretches_hold, record);
}

// The sine and the cosine of angle in every lane of L, as a pass asks for
// them: its first lane's.
template <LaneType L>
void sin_and_cos_lanes(double angle, double& sine, double& cosine) {
  const auto [sines, cosines] = sin_and_cos<L>(typename L::Vec{} + angle, L::all());
  sine = L::first(sines);
  cosine = L::first(cosines);
}

// The descriptor of the kernel that sweeps with L's lanes, named `name`, run
// where the processor supports cpu_feature (nullptr: anywhere), with the sines
// and cosines of maths.
template <LaneType L>
constexpr Kernel lane_kernel(const char* name, const char* cpu_feature, MathsRoutine maths) {
  return {name,
          cpu_feature,
          maths,
          L::WIDTH,
          sweep_pass_lanes<L>,
          classify_rows_lanes<L>,
          sin_and_cos_lanes<L>};
}

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
