#pragma once

// G groups of GroupLanes (lanes of one register) swept as one vector of G * GroupLanes::WIDTH
// lanes: G rows groups side by side at every step, whose work is independent, so that the processor
// overlaps one group's arithmetic and maths calls with another's.
//
// Each group keeps its own maths calls. A group's sine and cosine are computed
// only where one of that group's own lanes asks for them (sin_cos below), so the
// evaluations are exactly those of GroupLanes swept group after group: a shared mask
// of all G groups would compute a whole vector of G groups wherever a region's
// border cuts one of them. The masks of all groups are one LaneBits, group g in
// the bits from g * GroupLanes::WIDTH on.

#include <cstddef>
#include <utility>

#include "base/opaque.hpp"
#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"
#include "lanes/lane_bits.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Calls f(std::integral_constant<std::size_t, g>{}) for g = 0 to G - 1, in
// order, each with a constant index, so that every group stays in registers.
template <class F, std::size_t... g>
[[gnu::always_inline]] inline void call_for_each_index(F& f, std::index_sequence<g...>) {
  (f(std::integral_constant<std::size_t, g>{}), ...);
}
template <std::size_t G, class F>
[[gnu::always_inline]] inline void for_each_group(F&& f) {
  call_for_each_index(f, std::make_index_sequence<G>{});
}

// G registers of one kind, with the arithmetic of one vector.
template <class V, std::size_t G>
struct GroupedVec {
  V group[G];

  auto operator[](int i) const {
    constexpr int GROUP_WIDTH = sizeof(V) / sizeof(double);
    return group[i / GROUP_WIDTH][i % GROUP_WIDTH];
  }
};

// Each operator applies to every group; S is a scalar, broadcast to every lane.
#define SCENEBENCH_GROUPED_OPERATOR(op)                                        \
  template <class V, std::size_t G>                                            \
  GroupedVec<V, G> operator op(GroupedVec<V, G> a, GroupedVec<V, G> b) {       \
    for_each_group<G>([&](auto g) { a.group[g] = a.group[g] op b.group[g]; }); \
    return a;                                                                  \
  }                                                                            \
  template <class V, std::size_t G>                                            \
  GroupedVec<V, G> operator op(GroupedVec<V, G> a, double s) {                 \
    for_each_group<G>([&](auto g) { a.group[g] = a.group[g] op s; });          \
    return a;                                                                  \
  }                                                                            \
  template <class V, std::size_t G>                                            \
  GroupedVec<V, G> operator op(double s, GroupedVec<V, G> a) {                 \
    for_each_group<G>([&](auto g) { a.group[g] = s op a.group[g]; });          \
    return a;                                                                  \
  }
SCENEBENCH_GROUPED_OPERATOR(+)
SCENEBENCH_GROUPED_OPERATOR(-)
SCENEBENCH_GROUPED_OPERATOR(*)
#undef SCENEBENCH_GROUPED_OPERATOR

template <class V, std::size_t G>
GroupedVec<V, G>& operator+=(GroupedVec<V, G>& a, double s) {
  return a = a + s;
}

template <class V, std::size_t G>
GroupedVec<V, G> opaque(GroupedVec<V, G> a) {
  for_each_group<G>([&](auto g) { a.group[g] = opaque(a.group[g]); });
  return a;
}

// The lanes where each group's comparison holds, as one mask: group g's bits
// shifted to g * GroupLanes::WIDTH. GroupLanes' comparisons yield LaneBits.
#define SCENEBENCH_GROUPED_COMPARISON(op)                                                          \
  template <class V, std::size_t G>                                                                \
  auto operator op(GroupedVec<V, G> a, double s) {                                                 \
    constexpr int GROUP_WIDTH = sizeof(V) / sizeof(double);                                        \
    LaneBits<static_cast<int>(G) * GROUP_WIDTH> lanes{0};                                          \
    for_each_group<G>([&](auto g) { lanes.bits |= (a.group[g] op s).bits << (g * GROUP_WIDTH); }); \
    return lanes;                                                                                  \
  }
SCENEBENCH_GROUPED_COMPARISON(<)
SCENEBENCH_GROUPED_COMPARISON(>)
#undef SCENEBENCH_GROUPED_COMPARISON

// The lanes of G groups of GroupLanes, whose masks are LaneBits<GroupLanes::WIDTH>.
template <class GroupLanes, std::size_t G>
struct LaneGroups : CodesInLaneBits<static_cast<int>(G) * GroupLanes::WIDTH> {
  static constexpr int WIDTH = static_cast<int>(G) * GroupLanes::WIDTH;
  using Group = GroupLanes;  // the lanes that sweep the rows which do not fill G groups
  using Vec = GroupedVec<typename GroupLanes::Vec, G>;
  using Mask = LaneBits<WIDTH>;

  // Group g's own lanes of m.
  template <std::size_t g>
  static typename GroupLanes::Mask group_lanes(Mask m) {
    return {(m.bits >> (g * GroupLanes::WIDTH)) & GroupLanes::Mask::ALL};
  }

  // The sine and the cosine of every group that has an active lane, by GroupLanes'
  // routines; a group with none is left at zero, and its lanes stay out of
  // every mask that follows.
  static SinCos<Vec> sin_cos(Vec a, Mask active) {
    SinCos<Vec> result{};
    for_each_group<G>([&](auto g) {
      if (GroupLanes::none(group_lanes<g>(active))) return;
      const SinCos<typename GroupLanes::Vec> group = sin_and_cos<GroupLanes>(a.group[g]);
      result.sin.group[g] = group.sin;
      result.cos.group[g] = group.cos;
    });
    return result;
  }
  static Vec floor(Vec u) {
    for_each_group<G>([&](auto g) { u.group[g] = GroupLanes::floor(u.group[g]); });
    return u;
  }
  static Vec abs(Vec v) {
    for_each_group<G>([&](auto g) { v.group[g] = GroupLanes::abs(v.group[g]); });
    return v;
  }
  static bool none(Mask m) { return m.bits == 0; }
  static Mask all() { return ~Mask{0}; }
  static double first(Vec v) { return GroupLanes::first(v.group[0]); }
  static Vec load(const double* x) {
    Vec v;
    for_each_group<G>([&](auto g) { v.group[g] = GroupLanes::load(x + g * GroupLanes::WIDTH); });
    return v;
  }
};

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
