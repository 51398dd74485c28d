#include "scene/scene.hpp"

#include <cmath>

#include "base/opaque.hpp"

// Every comparison is strict and ordered (false for NaN), and every operation is
// rounded on its own, in the order written: the build forbids contraction into
// fused multiply-add, and the region borders depend on the exact roundings.
//
// Each leaf predicate passes y through opaque() so that every evaluation the
// composition asks for is carried out, whatever the optimisation level.

namespace scenebench {

bool in_slotted_hemisphere(double x, double y, double z) {
  y = opaque(y);
  if (!(y < 0.0)) return false;
  const double q = (y * y + x * x) + z * z;
  if (!(q < 1.0)) return false;
  const bool in_slot = y < -0.4 && x < 0.1 && x > -0.1;
  return !in_slot;
}

bool in_helical_column(double x, double y, double z) {
  y = opaque(y);
  if (!(y > 0.0)) return false;
  if (!(y < 1.75)) return false;
  const double a = 20.0 * y;
  const double sa = std::sin(a);
  const double ca = std::cos(a);
  const double d1 = 1.5 * x - 0.2 * sa;
  const double d2 = 1.5 * z - 0.2 * ca;
  return d1 * d1 + d2 * d2 < 0.5;
}

bool near_band_or_stripe(double x, double y) {
  y = opaque(y);
  const double w = std::fabs(0.5 - y);
  if (w < 0.02) return true;
  if (!(y > 0.5)) return false;
  const double t = y - x;
  const double u = 0.5 + t;
  // t - floor(0.5 + t) is the signed distance from t to its nearest integer.
  return std::fabs(t - std::floor(u)) < 0.005;
}

bool in_band_or_stripes(double x, double y, double z) {
  return near_band_or_stripe(x, y) && !in_helical_column(x, y, z) &&
         !in_slotted_hemisphere(x, y, z);
}

bool in_upper_fill(double x, double y, double z) {
  return y > 0.5 && !in_band_or_stripes(x, y, z) && !in_helical_column(x, y, z);
}

int classify_point(double x, double y, double z) {
  if (in_slotted_hemisphere(x, y, z)) return REGION_SLOTTED_HEMISPHERE;
  if (in_helical_column(x, y, z)) return REGION_HELICAL_COLUMN;
  if (in_band_or_stripes(x, y, z)) return REGION_BAND_OR_STRIPES;
  if (in_upper_fill(x, y, z)) return REGION_UPPER_FILL;
  return REGION_NONE;
}

}  // namespace scenebench
