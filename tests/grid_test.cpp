#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/grid.hpp"

namespace {

using namespace scenebench;

std::vector<double> row_xs() {
  std::vector<double> xs;
  for_each_row([&](double x) { xs.push_back(x); });
  return xs;
}

std::vector<double> row_ys() {
  std::vector<double> ys;
  for_each_sample_in_row([&](double y) { ys.push_back(y); });
  return ys;
}

// The grid value nearest to target, minus target.
double offset_nearest(const std::vector<double>& values, double target) {
  double best = values.front();
  for (double v : values) {
    if (std::fabs(v - target) < std::fabs(best - target)) best = v;
  }
  return best - target;
}

TEST(Grid, HasOneSampleMoreThanItsSpanPerAxis) {
  const std::vector<double> xs = row_xs();
  const std::vector<double> ys = row_ys();
  ASSERT_EQ(xs.size(), 3001u);
  ASSERT_EQ(ys.size(), 3001u);
  EXPECT_EQ(xs.front(), -1.5);
  EXPECT_EQ(ys.front(), -1.0);
  EXPECT_NEAR(xs.back() - 1.5, -1.1e-13, 0.05e-13);
  EXPECT_NEAR(ys.back() - 2.0, -1.1e-13, 0.05e-13);
}

TEST(Grid, EveryRowRestartsAtYStart) {
  std::size_t rows = 0, samples = 0, exact_starts = 0;
  for_each_row([&](double) {
    ++rows;
    bool first = true;
    for_each_sample_in_row([&](double y) {
      if (first && y == Y_START) ++exact_starts;
      first = false;
      ++samples;
    });
  });
  EXPECT_EQ(exact_starts, rows);
  EXPECT_EQ(samples, 3001u * 3001u);
}

struct Drift {
  bool x_axis;
  double target;
  double offset;  // of the grid value nearest target, to two significant digits
};

// The running sums drift off the decimal grid; the side of a region border on
// which the nearest samples fall depends on exactly these offsets.
TEST(Grid, RunningSumsDriftOffTheDecimalGrid) {
  const std::vector<double> xs = row_xs();
  const std::vector<double> ys = row_ys();
  const Drift drifts[] = {
      {true, 0.0, -5.4e-14}, {true, -0.1, -5.4e-14}, {true, 0.1, -5.4e-14},
      {false, 0.0, 8.8e-16}, {false, 0.5, 1.2e-15},  {false, 1.75, -8.1e-14},
  };
  for (const Drift& d : drifts) {
    const double offset = offset_nearest(d.x_axis ? xs : ys, d.target);
    EXPECT_NEAR(offset, d.offset, std::fabs(d.offset) * 0.05)
        << (d.x_axis ? "x" : "y") << " nearest " << d.target;
  }
}

}  // namespace
