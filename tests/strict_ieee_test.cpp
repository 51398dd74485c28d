// What the compiler does with double arithmetic, as built: each case gives one
// answer when every operation is rounded on its own, in the order written, and
// another when the compiler reassociates, uses reciprocals, drops signed zeros,
// assumes finite values or fuses a multiply and an add. The configuration refuses
// the flags that allow these by name; this catches any that came by another route.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/opaque.hpp"

namespace {

using scenebench::opaque;

TEST(StrictIeee, AdditionIsNotReassociated) {
  const double a = opaque(1.0), b = opaque(1e16);
  EXPECT_EQ((a + b) - b, 0.0) << "1 + 1e16 rounds to 1e16";
}

TEST(StrictIeee, DivisionIsNotAMultiplicationByTheReciprocal) {
  EXPECT_EQ(opaque(3.0) / 10.0, 0.3) << "3 * 0.1 is 0.30000000000000004";
}

TEST(StrictIeee, SignedZerosAreKept) {
  EXPECT_FALSE(std::signbit(opaque(-0.0) + 0.0)) << "-0 + 0 is +0";
  EXPECT_TRUE(std::signbit(opaque(0.0) * -1.0));
}

TEST(StrictIeee, NaNsAreNotAssumedAway) {
  const double nan = opaque(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(nan != nan);
  EXPECT_FALSE(nan < 1.0 || nan >= 1.0);
}

// a * b + c, in code that may use fused multiply-add instructions: the build's
// contraction setting alone decides whether they are used.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("fma"), gnu::noinline]]
#else
[[gnu::noinline]]
#endif
double
multiply_add(double a, double b, double c) {
  return a * b + c;
}

TEST(StrictIeee, MultiplyAndAddAreNotFused) {
#if defined(__x86_64__) || defined(__i386__)
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this processor has no fused multiply-add";
#endif
  // (1 + 2^-30)(1 - 2^-30) = 1 - 2^-60, which rounds to 1: the sum is 0 when the
  // product is rounded first, -2^-60 when it is not.
  const double a = 1.0 + std::ldexp(1.0, -30), b = 1.0 - std::ldexp(1.0, -30);
  EXPECT_EQ(multiply_add(opaque(a), opaque(b), opaque(-1.0)), 0.0);
}

}  // namespace
