#pragma once

// The stretches of a row over which the predicates' tests on y keep their
// values: y < 0 with and without the slot, the column below the band, the band
// on either side of its centre, the stripes above it, and above the column's
// top. They are found at compile time by walking a row's running y with the
// sweep's own walk and testing each value as the sweep does; y_stretches_hold
// walks a row again at run time and checks that it finds the same.

#include <array>
#include <cstddef>

#include "base/target_namespace.hpp"
#include "kernels/grid.hpp"
#include "scene/scene_lanes.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

struct YStretch {
  lanes::YTests tests;
  int samples;  // consecutive samples of a row whose y has these tests
  constexpr bool operator==(const YStretch&) const = default;
};

// Calls visit(stretch) for each stretch of a row, in order.
template <class Visitor>
constexpr void for_each_y_stretch(Visitor&& visit) {
  YStretch current{{}, 0};
  for_each_sample_in_row([&](double y) {
    const lanes::YTests tests = lanes::y_tests(y);
    if (current.samples > 0 && !(tests == current.tests)) {
      visit(current);
      current.samples = 0;
    }
    current.tests = tests;
    ++current.samples;
  });
  visit(current);
}

inline constexpr std::size_t Y_STRETCH_COUNT = [] {
  std::size_t count = 0;
  for_each_y_stretch([&](YStretch) { ++count; });
  return count;
}();

inline constexpr std::array<YStretch, Y_STRETCH_COUNT> Y_STRETCHES = [] {
  std::array<YStretch, Y_STRETCH_COUNT> stretches{};
  std::size_t count = 0;
  for_each_y_stretch([&](YStretch stretch) { stretches[count++] = stretch; });
  return stretches;
}();

// Whether a row walked now, at run time, has exactly the stretches above.
inline bool y_stretches_hold() {
  std::size_t count = 0;
  bool same = true;
  for_each_y_stretch([&](YStretch stretch) {
    same = same && count < Y_STRETCH_COUNT && stretch == Y_STRETCHES[count];
    ++count;
  });
  return same && count == Y_STRETCH_COUNT;
}

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
