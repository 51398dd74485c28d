#pragma once

// An independent route to the codes and the work of the benchmark, for tests.
// Each region is stated as its plain geometric condition and tested first-match,
// with none of the classifier's nested exclusions; the grid is walked with loops
// of its own. The arithmetic of each condition is the same, operation for
// operation, since the codes near the borders depend on every rounding.

#include <cmath>
#include <cstdint>

#include "base/facts.hpp"

namespace reference {

// What one pass adds, as the benchmark's facts state it. This route and the
// product must both give it, so that a change in either is caught.
inline constexpr std::int32_t PASS_SUM = scenebench::PASS_SUM;

inline int region_code(double x, double y, double z) {
  if (y < 0.0) {
    const double q = (y * y + x * x) + z * z;
    const bool in_slot = y < -0.4 && x < 0.1 && x > -0.1;
    if (q < 1.0 && !in_slot) return 1;
  }
  if (y > 0.0 && y < 1.75) {
    const double a = 20.0 * y;
    const double d1 = 1.5 * x - 0.2 * std::sin(a);
    const double d2 = 1.5 * z - 0.2 * std::cos(a);
    if (d1 * d1 + d2 * d2 < 0.5) return 2;
  }
  if (std::fabs(0.5 - y) < 0.02) return 3;
  if (y > 0.5) {
    const double t = y - x;
    return std::fabs(t - std::floor(0.5 + t)) < 0.005 ? 3 : 4;
  }
  return 0;
}

// Sine-and-cosine evaluations that classifying one sample costs, by its code: the
// nested predicates repeat the column's test wherever a later region is reached.
inline int evaluations(int code, double y) {
  switch (code) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
    case 4:
      return y < 1.75 ? 2 : 0;
    default:
      return y > 0.0 ? 1 : 0;
  }
}

struct PassTally {
  std::int64_t code_sum = 0;
  std::int64_t evaluations = 0;
  std::int64_t samples = 0;
};

// Walks the grid of one pass: -1.5 <= x < 1.5 and -1 <= y < 2, both running sums
// of the double nearest 0.001, each tested after its step.
template <class Visit>
void walk_grid(Visit visit) {
  for (double x = -1.5;;) {
    for (double y = -1.0;;) {
      visit(x, y);
      y = y + 0.001;
      if (!(y < 2.0)) break;
    }
    x = x + 0.001;
    if (!(x < 1.5)) break;
  }
}

inline PassTally tally_pass() {
  PassTally tally;
  walk_grid([&](double x, double y) {
    const int code = region_code(x, y, 0.0);
    tally.code_sum += code;
    tally.evaluations += evaluations(code, y);
    ++tally.samples;
  });
  return tally;
}

}  // namespace reference
