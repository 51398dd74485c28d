#pragma once

// The analytic scene of four solids and the classification of one point into the
// code of the solid that contains it. Pure functions of their arguments.

#include "base/strict_ieee.hpp"

namespace scenebench {

inline constexpr int REGION_NONE = 0;
inline constexpr int REGION_SLOTTED_HEMISPHERE = 1;
inline constexpr int REGION_HELICAL_COLUMN = 2;
inline constexpr int REGION_BAND_OR_STRIPES = 3;
inline constexpr int REGION_UPPER_FILL = 4;

// Lower half of the open unit ball, less the slot y < -0.4, -0.1 < x < 0.1.
bool in_slotted_hemisphere(double x, double y, double z);

// For 0 < y < 1.75, the disc of squared radius 0.5 / 1.5^2 in (x, z) about a
// centre that winds with sin 20y and cos 20y. Each call computes both afresh.
bool in_helical_column(double x, double y, double z);

// The band |0.5 - y| < 0.02 and, above y = 0.5, the stripes about y - x = k.
bool near_band_or_stripe(double x, double y);

// near_band_or_stripe, less the column and the hemisphere (both evaluated in full).
bool in_band_or_stripes(double x, double y, double z);

// y > 0.5, less region 3 and the column (both evaluated in full).
bool in_upper_fill(double x, double y, double z);

// The code of the first region 1 to 4 whose predicate holds, or REGION_NONE.
int classify_point(double x, double y, double z);

}  // namespace scenebench
