#pragma once

// The scene's predicates on a vector of samples at once, for the vector kernels.
//
// Each function mirrors its scalar namesake in scene.cpp, condition for
// condition and in the same order. The lanes are samples at the same y (one
// grid row each), so the tests on y alone hold for all lanes or for none and
// stay plain branches on the first lane's y; the tests that involve x narrow a
// mask of lanes instead. `active` marks the lanes whose sample the composition
// evaluates the predicate for; every result is false outside it. A sine or
// cosine is computed only when some active lane's evaluation asks for it, and
// then for every lane.
//
// L describes one instruction set: the types Vec (doubles) and Mask (all-ones
// or all-zeros 64-bit lanes), and sin, cos, floor, abs, none, all, first and
// load on them.
// Each instruction set's kernel instantiates these templates in a translation
// unit of its own, compiled for that instruction set.

#include <cmath>

#include "opaque.hpp"
#include "scene.hpp"

namespace scenebench::lanes {

template <class L>
using Vec = typename L::Vec;
template <class L>
using Mask = typename L::Mask;

template <class L>
Mask<L> in_slotted_hemisphere(Vec<L> x, Vec<L> y, Vec<L> z, Mask<L> active) {
  y = opaque(y);
  if (!(L::first(y) < 0.0)) return Mask<L>{};
  const Vec<L> q = (y * y + x * x) + z * z;
  active &= q < 1.0;
  if (!(L::first(y) < -0.4)) return active;
  const Mask<L> in_slot = (x < 0.1) & (x > -0.1);
  return active & ~in_slot;
}

template <class L>
Mask<L> in_helical_column(Vec<L> x, Vec<L> y, Vec<L> z, Mask<L> active) {
  y = opaque(y);
  if (!(L::first(y) > 0.0)) return Mask<L>{};
  if (!(L::first(y) < 1.75)) return Mask<L>{};
  if (L::none(active)) return active;
  const Vec<L> a = 20.0 * y;
  const Vec<L> sa = L::sin(a);
  const Vec<L> ca = L::cos(a);
  const Vec<L> d1 = 1.5 * x - 0.2 * sa;
  const Vec<L> d2 = 1.5 * z - 0.2 * ca;
  return active & (d1 * d1 + d2 * d2 < 0.5);
}

template <class L>
Mask<L> near_band_or_stripe(Vec<L> x, Vec<L> y, Mask<L> active) {
  y = opaque(y);
  const double w = std::fabs(0.5 - L::first(y));
  if (w < 0.02) return active;
  if (!(L::first(y) > 0.5)) return Mask<L>{};
  const Vec<L> t = y - x;
  const Vec<L> u = 0.5 + t;
  return active & (L::abs(t - L::floor(u)) < 0.005);
}

template <class L>
Mask<L> in_band_or_stripes(Vec<L> x, Vec<L> y, Vec<L> z, Mask<L> active) {
  active = near_band_or_stripe<L>(x, y, active);
  active &= ~in_helical_column<L>(x, y, z, active);
  active &= ~in_slotted_hemisphere<L>(x, y, z, active);
  return active;
}

template <class L>
Mask<L> in_upper_fill(Vec<L> x, Vec<L> y, Vec<L> z, Mask<L> active) {
  if (!(L::first(y) > 0.5)) return Mask<L>{};
  active &= ~in_band_or_stripes<L>(x, y, z, active);
  active &= ~in_helical_column<L>(x, y, z, active);
  return active;
}

// The region code of every lane's sample, as 64-bit lanes.
template <class L>
Mask<L> classify_points(Vec<L> x, Vec<L> y, Vec<L> z) {
  Mask<L> open = L::all();
  const Mask<L> slotted_hemisphere = in_slotted_hemisphere<L>(x, y, z, open);
  open &= ~slotted_hemisphere;
  const Mask<L> helical_column = in_helical_column<L>(x, y, z, open);
  open &= ~helical_column;
  const Mask<L> band_or_stripes = in_band_or_stripes<L>(x, y, z, open);
  open &= ~band_or_stripes;
  const Mask<L> upper_fill = in_upper_fill<L>(x, y, z, open);
  // The regions are disjoint, so each lane takes exactly one code, or none.
  return (slotted_hemisphere & REGION_SLOTTED_HEMISPHERE) |
         (helical_column & REGION_HELICAL_COLUMN) | (band_or_stripes & REGION_BAND_OR_STRIPES) |
         (upper_fill & REGION_UPPER_FILL);
}

}  // namespace scenebench::lanes
