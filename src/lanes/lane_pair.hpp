#pragma once

// Two vectors used as one of twice the width. A kernel built on pairs has two
// independent halves in flight at every step, so the processor overlaps the
// maths library's calls for one half with those for the other, and each test on
// y alone is paid once per two vectors.

#include "base/opaque.hpp"
#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"
#include "lanes/lane_codes.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

template <class V>
struct LanePair {
  V low, high;

  static constexpr int HALF = sizeof(V) / sizeof(V{}[0]);
  auto operator[](int i) const { return i < HALF ? low[i] : high[i - HALF]; }
};

// Each operator applies to both halves; S is a scalar, broadcast to every lane.
// (Left as written: clang-format 14 drops the spaces around "->" in a macro.)
// clang-format off
#define SCENEBENCH_PAIR_OPERATOR(op)                                         \
  template <class V>                                                         \
  LanePair<V> operator op(LanePair<V> a, LanePair<V> b) {                    \
    return {a.low op b.low, a.high op b.high};                               \
  }                                                                          \
  template <class V, class S>                                                \
  auto operator op(LanePair<V> a, S s) -> LanePair<decltype(a.low op s)> {   \
    return {a.low op s, a.high op s};                                        \
  }                                                                          \
  template <class S, class V>                                                \
  auto operator op(S s, LanePair<V> a) -> LanePair<decltype(s op a.low)> {   \
    return {s op a.low, s op a.high};                                        \
  }                                                                          \
  template <class V, class T>                                                \
  LanePair<V>& operator op##=(LanePair<V>& a, T b) {                          \
    return a = a op b;                                                       \
  }
// clang-format on
SCENEBENCH_PAIR_OPERATOR(+)
SCENEBENCH_PAIR_OPERATOR(-)
SCENEBENCH_PAIR_OPERATOR(*)
SCENEBENCH_PAIR_OPERATOR(&)
SCENEBENCH_PAIR_OPERATOR(|)
#undef SCENEBENCH_PAIR_OPERATOR

template <class V, class S>
auto operator<(LanePair<V> a, S s) -> LanePair<decltype(a.low < s)> {
  return {a.low < s, a.high < s};
}
template <class V, class S>
auto operator>(LanePair<V> a, S s) -> LanePair<decltype(a.low > s)> {
  return {a.low > s, a.high > s};
}
template <class V>
LanePair<V> operator~(LanePair<V> a) {
  return {~a.low, ~a.high};
}

template <class V>
LanePair<V> opaque(LanePair<V> v) {
  return {opaque(v.low), opaque(v.high)};
}

// The values of two registers of Half's kind, as one vector of twice the width:
// each operation on both halves. The masks are the pair's own business.
template <class Half>
struct PairOfRegisters {
  static constexpr int WIDTH = 2 * Half::WIDTH;
  using Vec = LanePair<typename Half::Vec>;

  // The routine for the pair, on each half: the kinds of register that come
  // in pairs (AdvSIMD, SVE) all have one.
  static SinCos<Vec> sin_cos(Vec a) {
    const auto low = Half::sin_cos(a.low);
    const auto high = Half::sin_cos(a.high);
    return {{low.sin, high.sin}, {low.cos, high.cos}};
  }
  static Vec floor(Vec u) { return {Half::floor(u.low), Half::floor(u.high)}; }
  static Vec abs(Vec v) { return {Half::abs(v.low), Half::abs(v.high)}; }
  static double first(Vec v) { return Half::first(v.low); }
  static Vec load(const double* v) { return {Half::load(v), Half::load(v + Half::WIDTH)}; }
};

// The lanes of two registers of Half's kind, with a pair of Half's masks.
template <class Half>
struct PairOfLanes : PairOfRegisters<Half>,
                     CodesInVectorLanes<LanePair<typename Half::Mask>, 2 * Half::WIDTH> {
  using Mask = LanePair<typename Half::Mask>;

  static bool none(Mask m) { return Half::none(m.low | m.high); }
  static Mask all() { return {Half::all(), Half::all()}; }
};

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
