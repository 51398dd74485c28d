/*
 * Pins down both the code that classify_point gives and the work it does to reach it, at points on
 * or beside borders where one different rounding could change the answer. Each row of the table
 * becomes a test that clears the maths probe, classifies the point and compares the probe's counts
 * with the row. Those counts belong to the whole process and add up until they are reset, so a
 * reset has to come before the calls being measured. The later tests show that the probe really
 * counts, then try the region predicates one by one.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "math_probe.h"
#include "scene/scene.hpp"

namespace {

using namespace scenebench;

struct Point {
  double x, y, z;
  int code;
  // One evaluation is a sine and a cosine together, so the probe must report this number for each
  // of the two.
  int evaluations;  // sine-and-cosine evaluations the composition implies
  const char* why;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Point's namespace;
// otherwise a failure would not show the row's reason.
void PrintTo(const Point& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ", " << p.z << "): " << p.why;
}

// The adjacent double towards minus infinity, or plus infinity for above. The direction is by
// value, not by magnitude: below(-0.4) lies deeper in the slot, and above(-0.1) moves towards
// zero, also into the slot.
double below(double v) { return std::nextafter(v, -INFINITY); }
double above(double v) { return std::nextafter(v, INFINITY); }
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Borders in double arithmetic, and what each sample costs.
const Point kPoints[] = {
    {0.6, -0.8, 0.0, 0, 0, "q rounds to exactly 1.0: on the sphere, outside"},
    {0.8, -0.6, 0.0, 0, 0, "q rounds to exactly 1.0: on the sphere, outside"},
    // q rounds to 1.0 when each square is rounded on its own, but to just below
    // 1.0 when a fused multiply-add keeps one square exact.
    {0.64, -0.7683749084919418, 0.0, 0, 0, "inside only under fused multiply-add"},
    {0.9044, -0.4266856454112324, 0.0, 0, 0, "inside only under fused multiply-add"},
    {0.1, -0.5, 0.0, 1, 0, "the slot's side belongs to the hemisphere"},
    {-0.1, -0.5, 0.0, 1, 0, "the slot's other side"},
    {below(0.1), -0.5, 0.0, 0, 0, "just inside the slot"},
    {above(-0.1), -0.5, 0.0, 0, 0, "just inside the slot"},
    {0.0, -0.4, 0.0, 1, 0, "the slot's top belongs to the hemisphere"},
    {0.0, below(-0.4), 0.0, 0, 0, "just inside the slot"},
    {0.0, -0.5, 0.0, 0, 0, "in the slot"},
    {0.0, -0.5, 0.5, 0, 0, "the slot runs through every z"},
    {0.5, -0.5, 0.5, 1, 0, "beside the slot, off the plane"},
    {0.5, -0.5, 0.8, 0, 0, "q exceeds 1"},
    {0.0, 0.0, 0.0, 0, 0, "y = 0 is in neither hemisphere nor column"},
    {0.0, -0.0, 0.0, 0, 0, "y = -0 likewise"},
    {0.5, -0.0, 0.0, 0, 0, "y = -0 likewise"},
    {0.0, 1e-300, 0.0, 2, 1, "tiny positive y is in the column"},
    {0.5, -1e-300, 0.0, 1, 0, "tiny negative y is in the hemisphere"},
    {0.0, 1.75, 0.0, 4, 0, "the column's top is open"},
    {0.0, below(1.75), 0.0, 2, 1, "just below the column's top"},
    {0.0, 0.5, 0.0, 2, 1, "the column comes before the band"},
    {-0.5, 0.5, 0.0, 2, 1, "the column comes before the band"},
    {1.0, 0.5, 0.0, 3, 2, "band, outside the column"},
    {1.0, 0.49, 0.0, 3, 2, "band, below its centre"},
    {1.0, 0.48, 0.0, 0, 1, "|0.5 - 0.48| rounds above 0.02"},
    {1.0, above(0.48), 0.0, 3, 2, "just inside the band"},
    {1.0, 0.52, 0.0, 4, 2, "the band's upper edge is outside"},
    {1.0, below(0.52), 0.0, 3, 2, "just inside the band"},
    {1.0, 1.0, 0.0, 3, 2, "stripe y - x = 0"},
    {-1.0, 1.0, 0.0, 3, 2, "stripe y - x = 2"},
    {1.5, 1.5, 0.0, 3, 2, "stripe y - x = 0"},
    {1.0, 1.01, 0.0, 4, 2, "off the stripe above"},
    {1.0, 0.99, 0.0, 4, 2, "off the stripe below"},
    {0.75, 1.25, 0.0, 4, 2, "y - x halfway between integers is outside"},
    {1.25, 0.75, 0.0, 4, 2, "y - x halfway between integers is outside"},
    {-0.2, 1.8, 0.0, 3, 0, "a stripe above the column costs no sine"},
    {0.5, 1.5, 0.0, 3, 2, "the column is not symmetric in x"},
    {-0.5, 1.5, 0.0, 2, 1, "the column is not symmetric in x"},
    {0.45, 0.3, 0.0, 0, 1, "outside the column on the right"},
    {-0.45, 0.3, 0.0, 2, 1, "inside the column on the left"},
    {0.0, 0.3, 0.0, 2, 1, "on the column's axis"},
    {0.0, 0.3, 0.7, 0, 1, "z moves the cross-section away"},
    {0.0, 1.9, 0.0, 4, 0, "above the column"},
    {1.2, 1.9, 0.0, 4, 0, "above the column, off the stripes"},
    {1.2, 0.2, 0.0, 0, 1, "below the band, outside the column"},
    {1.2, 0.6, 0.0, 4, 2, "upper fill repeats the column's test"},
    {0.0, NaN, 0.0, 0, 0, "every comparison with NaN is false"},
    {NaN, 0.3, 0.0, 0, 1, "a NaN x fails the column after its sine"},
};

class ClassifyPoint : public testing::TestWithParam<Point> {};

// The count follows the path through the regions. For (1.0, 0.5) the column is tested once for
// region 2 and again inside region 3, giving 2. For (1.2, 0.6) the second test comes from the
// upper fill instead, again giving 2. At y = 1.75 or more the height alone rules the column out,
// giving 0.
TEST_P(ClassifyPoint, GivesItsCodeAfterExactlyItsWork) {
  const Point& p = GetParam();
  math_probe_reset();
  EXPECT_EQ(classify_point(p.x, p.y, p.z), p.code);
  // Without interposition the counters stay at 0, which would fail each row that expects work; the
  // code itself is still checked there.
  if (math_probe_interposes()) {
    EXPECT_EQ(math_probe_sine_values(), static_cast<unsigned long long>(p.evaluations));
    EXPECT_EQ(math_probe_cosine_values(), static_cast<unsigned long long>(p.evaluations));
  }
}

// The tests are named by row index, so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ClassifyPoint, testing::ValuesIn(kPoints));

// Without this the counts above could pass vacuously with an inactive probe.
TEST(MathProbe, SeesTheMathsLibrarysSine) {
  if (!math_probe_interposes()) GTEST_SKIP() << "the probe counts nothing on this platform";
  // volatile keeps the compiler from working out the sine at build time, which would leave no call
  // to count.
  volatile double a = 0.25;
  math_probe_reset();
  const double s = std::sin(a);
  EXPECT_GT(s, 0.0);
  EXPECT_EQ(math_probe_sine_values(), 1u);
}

TEST(Predicates, RepeatTheirExclusionsInFull) {
  if (!math_probe_interposes()) GTEST_SKIP() << "the probe counts nothing on this platform";
  // (1.2, 0.6) is outside the column, off every stripe, above the band.
  math_probe_reset();
  EXPECT_FALSE(in_band_or_stripes(1.2, 0.6, 0.0));
  EXPECT_EQ(math_probe_sine_values(), 0u) << "the band test settles it before the column";
  // There is no reset before this call: the band test added nothing, so the count of 1 below is
  // the upper fill's own.
  EXPECT_TRUE(in_upper_fill(1.2, 0.6, 0.0));
  EXPECT_EQ(math_probe_sine_values(), 1u) << "upper fill evaluates the column itself";

  // (1.0, 0.5) lies in the band: region 3 must test the column to exclude it.
  math_probe_reset();
  EXPECT_TRUE(in_band_or_stripes(1.0, 0.5, 0.0));
  EXPECT_EQ(math_probe_sine_values(), 1u);
  // On the axis at z = 0 the column's sum of squares is 0.04 * (sin² + cos²) = 0.04, well under
  // 0.5, so the column claims this point at any height it covers.
  EXPECT_FALSE(in_band_or_stripes(0.0, 0.5, 0.0)) << "the column excludes the band";
  EXPECT_FALSE(in_upper_fill(0.0, 0.6, 0.0)) << "the column excludes the upper fill";
  // This predicate leaves the column out: |0.5 - 0.5| = 0 is within 0.02, so it holds at the very
  // point that in_band_or_stripes rejects above.
  EXPECT_TRUE(near_band_or_stripe(0.0, 0.5));
  EXPECT_FALSE(in_slotted_hemisphere(0.0, 0.5, 0.0));
  EXPECT_TRUE(in_helical_column(0.0, 0.5, 0.0));
}

}  // namespace
