/*
 * Checks a pass of the benchmark against a reference written independently of it: first the code
 * of every grid sample, then the sum that a whole pass adds to a running 32-bit total. The
 * reference walks the grid with its own loops, so neither the classifier nor the sweep is judged
 * by its own result. The remaining tests cover the wrap-around of that total and the addition
 * behind it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "harness/passes.hpp"
#include "kernels/wrapping.hpp"
#include "reference_scene.hpp"
#include "scene/scene.hpp"

namespace {

using namespace scenebench;

constexpr std::int32_t kPassSum = reference::PASS_SUM;

// The total that tools check runs against is PASS_COUNT passes of the
// reference sum, wrapped.
static_assert(KNOWN_TOTAL == static_cast<std::int32_t>(static_cast<std::uint32_t>(PASS_COUNT) *
                                                       static_cast<std::uint32_t>(kPassSum)));

TEST(ClassifyPoint, AgreesWithThePlainFirstMatchAtEverySample) {
  std::int64_t mismatches = 0;
  reference::walk_grid([&](double x, double y) {
    const int expected = reference::region_code(x, y, 0.0);
    const int actual = classify_point(x, y, 0.0);
    // Each mismatch is counted but only the first five are printed, since the grid has about nine
    // million samples.
    if (actual != expected && ++mismatches <= 5) {
      ADD_FAILURE() << "at (" << x << ", " << y << "): " << actual << " != " << expected;
    }
  });
  EXPECT_EQ(mismatches, 0);
}

TEST(SweepPass, AddsTheReferenceSumOfOnePass) {
  const reference::PassTally tally = reference::tally_pass();
  EXPECT_EQ(tally.code_sum, kPassSum);
  // 3001 a side rather than 3000: after 3000 steps of 0.001 the rounded running sum is still below
  // its bound, so one more sample is visited.
  EXPECT_EQ(tally.samples, 3001 * 3001);

  std::int32_t partial_sum = 0;
  sweep_pass(partial_sum);
  EXPECT_EQ(partial_sum, kPassSum);
  sweep_pass(partial_sum);
  EXPECT_EQ(partial_sum, 2 * kPassSum) << "every pass adds the same amount";
}

TEST(SweepPass, WrapsItsPartialSum) {
  std::int32_t partial_sum = std::numeric_limits<std::int32_t>::max() - 5;
  sweep_pass(partial_sum);
  // Six of the units added carry max - 5 round to min; the other kPassSum - 6 count up from there.
  EXPECT_EQ(partial_sum, std::numeric_limits<std::int32_t>::min() + (kPassSum - 6));
}

TEST(WrappingAdd, IsAdditionModulo2To32) {
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t a, b, sum;
  };
  const Case cases[] = {
      {2, 3, 5},      {-7, 3, -4},   {max, 1, min},  {min, -1, max},
      {max, max, -2}, {min, min, 0}, {max, min, -1}, {kPassSum, 0, kPassSum},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapping_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(wrapping_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
  }
  // A run stays clear of the wrap, though it would be defined if it did not.
  EXPECT_LT(std::int64_t{PASS_COUNT} * kPassSum, std::int64_t{max});
}

}  // namespace
