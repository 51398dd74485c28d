#pragma once

// The scene's predicates on a vector of samples at once, for the vector kernels.
//
// Each function mirrors its scalar namesake in scene.cpp, condition for
// condition and in the same order. The lanes are samples at the same y (one
// grid row each), so the tests on y alone hold for all lanes or for none: they
// are made once per y, on the first lane (YTests), and stay plain branches; the
// tests that involve x narrow a mask of lanes instead. `active` marks the
// lanes whose sample the composition evaluates the predicate for; every result
// is false outside it. A sine or cosine is computed only when some active
// lane's evaluation asks for it, and then for every lane (of every group of
// lanes that has an active one, where L's lanes are groups: lane_groups.hpp).
//
// L describes one instruction set: the types Vec (doubles), Mask (which lanes:
// a vector of all-ones or all-zeros lanes, or one bit per lane) and Codes (a
// code per lane, lane_codes.hpp), and sin, cos, floor, abs, none, all, first,
// load and with_code on them; and sin_cos, where its maths library has one
// routine for the pair that is faster than its sine and its cosine.
// Each instruction set's kernel instantiates these templates in a translation
// unit of its own, compiled for that instruction set.

#include <cmath>
#include <type_traits>

#include "base/opaque.hpp"
#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"
#include "scene/scene.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {
namespace lanes {

template <class L>
using Vec = typename L::Vec;
template <class L>
using Mask = typename L::Mask;

// The predicates' tests on y alone, each as its predicate makes it. A sweep
// whose y stays within a stretch where all of them keep their values passes
// them as constants, and the compiler drops the branches they decide.
struct YTests {
  bool below_zero;         // y < 0.0
  bool below_slot_top;     // y < -0.4
  bool above_zero;         // y > 0.0
  bool below_column_top;   // y < 1.75
  bool in_band;            // |0.5 - y| < 0.02
  bool above_band_centre;  // y > 0.5
  constexpr bool operator==(const YTests&) const = default;
};

constexpr YTests y_tests(double y) {
  const double d = 0.5 - y;
  // std::fabs is not constexpr: |d| by hand when the compiler evaluates it.
  const double w = std::is_constant_evaluated() ? (d < 0.0 ? -d : d) : std::fabs(d);
  // Left as written: clang-format 14 reads these comparisons as templates.
  // clang-format off
  return {y < 0.0, y < -0.4, y > 0.0, y < 1.75, w < 0.02, y > 0.5};
  // clang-format on
}

template <class L>
Mask<L> in_slotted_hemisphere(Vec<L> x, Vec<L> y, Vec<L> z, YTests yt, Mask<L> active) {
  if (!yt.below_zero) return Mask<L>{};
  y = opaque(y);
  const Vec<L> q = (y * y + x * x) + z * z;
  active &= q < 1.0;
  if (!yt.below_slot_top) return active;
  const Mask<L> in_slot = (x < 0.1) & (x > -0.1);
  return active & ~in_slot;
}

template <class L>
Mask<L> in_helical_column(Vec<L> x, Vec<L> y, Vec<L> z, YTests yt, Mask<L> active) {
  if (!yt.above_zero) return Mask<L>{};
  if (!yt.below_column_top) return Mask<L>{};
  if (L::none(active)) return Mask<L>{};  // as active, but known to be empty
  y = opaque(y);
  const Vec<L> a = 20.0 * y;
  const auto [sa, ca] = sin_and_cos<L>(a, active);
  const Vec<L> d1 = 1.5 * x - 0.2 * sa;
  const Vec<L> d2 = 1.5 * z - 0.2 * ca;
  return active & (d1 * d1 + d2 * d2 < 0.5);
}

template <class L>
Mask<L> near_band_or_stripe(Vec<L> x, Vec<L> y, YTests yt, Mask<L> active) {
  if (yt.in_band) return active;
  if (!yt.above_band_centre) return Mask<L>{};
  y = opaque(y);
  const Vec<L> t = y - x;
  const Vec<L> u = 0.5 + t;
  return active & (L::abs(t - L::floor(u)) < 0.005);
}

template <class L>
Mask<L> in_band_or_stripes(Vec<L> x, Vec<L> y, Vec<L> z, YTests yt, Mask<L> active) {
  active = near_band_or_stripe<L>(x, y, yt, active);
  active &= ~in_helical_column<L>(x, y, z, yt, active);
  active &= ~in_slotted_hemisphere<L>(x, y, z, yt, active);
  return active;
}

template <class L>
Mask<L> in_upper_fill(Vec<L> x, Vec<L> y, Vec<L> z, YTests yt, Mask<L> active) {
  if (!yt.above_band_centre) return Mask<L>{};
  active &= ~in_band_or_stripes<L>(x, y, z, yt, active);
  active &= ~in_helical_column<L>(x, y, z, yt, active);
  return active;
}

// The region code of every lane's sample, in L's Codes; yt holds the tests
// on the lanes' common y. The regions are disjoint, so each lane takes exactly
// one code, or none; each region's code joins the result as soon as it is
// known, so that fewer masks stay live across the later regions' maths calls.
template <class L>
typename L::Codes classify_points(Vec<L> x, Vec<L> y, Vec<L> z, YTests yt) {
  Mask<L> open = L::all();
  const Mask<L> slotted_hemisphere = in_slotted_hemisphere<L>(x, y, z, yt, open);
  open &= ~slotted_hemisphere;
  typename L::Codes codes = L::with_code(slotted_hemisphere, REGION_SLOTTED_HEMISPHERE);
  const Mask<L> helical_column = in_helical_column<L>(x, y, z, yt, open);
  open &= ~helical_column;
  codes |= L::with_code(helical_column, REGION_HELICAL_COLUMN);
  const Mask<L> band_or_stripes = in_band_or_stripes<L>(x, y, z, yt, open);
  open &= ~band_or_stripes;
  codes |= L::with_code(band_or_stripes, REGION_BAND_OR_STRIPES);
  const Mask<L> upper_fill = in_upper_fill<L>(x, y, z, yt, open);
  return codes | L::with_code(upper_fill, REGION_UPPER_FILL);
}

}  // namespace lanes
}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
