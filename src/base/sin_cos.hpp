#pragma once

#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// The sine and the cosine of one argument, as a lane type's routine for the
// pair returns them: one range reduction serves both.
template <class V>
struct SinCos {
  V sin, cos;
};

// The sine and the cosine of every lane of a, each a prescribed evaluation:
// from L's routine for the pair where it has one, else from its sine and its
// cosine.
template <class L>
SinCos<typename L::Vec> sin_and_cos(typename L::Vec a) {
  if constexpr (requires { L::sin_cos(a); }) {
    return L::sin_cos(a);
  } else {
    return {L::sin(a), L::cos(a)};
  }
}

// The same, where the lanes in `active` ask for them: L computes every lane,
// or, where its lanes are groups of registers, every lane of each group that
// has an active lane (lane_groups.hpp).
template <class L>
SinCos<typename L::Vec> sin_and_cos(typename L::Vec a, typename L::Mask active) {
  if constexpr (requires { L::sin_cos(a, active); }) {
    return L::sin_cos(a, active);
  } else {
    return sin_and_cos<L>(a);
  }
}

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
