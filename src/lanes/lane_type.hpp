#pragma once

// What a lane type provides: a sweep (kernels/sweep_lanes.hpp) classifies the
// samples of WIDTH rows at once with the predicates on lanes
// (scene/scene_lanes.hpp), and asks of its lane type L no more than this.
// lane_kernel makes a kernel only from a type that meets it, so that a lane
// type missing an operation is named by the compiler there, not deep inside a
// predicate.
//
// Lane types of one register are written per instruction set (lanes_*.hpp).
// Wider ones are made of those, one way per kind of mask:
//   LaneGroups<L, G>  (lane_groups.hpp), where L's comparisons yield LaneBits
//                     (x86-64): G registers side by side, each group with its
//                     own maths calls, made only where one of its lanes asks;
//   PairOfLanes<L>    (lane_pair.hpp), where L's masks are vectors (AdvSIMD,
//                     SVE, VSX): two registers and a pair of masks; where a
//                     lane of either half asks, both halves' maths calls are
//                     made. It nests: a pair of pairs is four registers.

#include <concepts>
#include <cstdint>

#include "base/opaque.hpp"
#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// The kinds, and the width.
template <class L>
concept LaneShape = requires {
  { L::WIDTH } -> std::convertible_to<int>;
  typename L::Vec;       // WIDTH doubles
  typename L::Mask;      // which of the WIDTH lanes are in
  typename L::Codes;     // one region code per lane (lane_codes.hpp)
  typename L::CodeSums;  // the sums of a sweep's codes
  requires L::WIDTH >= 1;
};

// The sine and the cosine of every lane from the maths library: a routine for
// the pair, one for the pair where a mask says which lanes ask, or one each.
template <class L>
concept MathsForThePair = requires(typename L::Vec v) {
  { L::sin_cos(v) } -> std::same_as<SinCos<typename L::Vec>>;
};
template <class L>
concept MathsForTheAskingLanes = requires(typename L::Vec v, typename L::Mask m) {
  { L::sin_cos(v, m) } -> std::same_as<SinCos<typename L::Vec>>;
};
template <class L>
concept MathsOneEach = requires(typename L::Vec v) {
  { L::sin(v) } -> std::same_as<typename L::Vec>;
  { L::cos(v) } -> std::same_as<typename L::Vec>;
};
template <class L>
concept LaneMaths = MathsForThePair<L> || MathsForTheAskingLanes<L> || MathsOneEach<L>;

// Arithmetic lane by lane, a scalar broadcast to every lane. (The products
// are in parentheses only so that clang-format reads them as products.)
template <class L>
concept LaneArithmetic = requires(typename L::Vec v, const double* row, double s) {
  { v + v } -> std::convertible_to<typename L::Vec>;
  { v - v } -> std::convertible_to<typename L::Vec>;
  { (v * v) } -> std::convertible_to<typename L::Vec>;
  { s + v } -> std::convertible_to<typename L::Vec>;
  { (s * v) } -> std::convertible_to<typename L::Vec>;
  { L::floor(v) } -> std::same_as<typename L::Vec>;  // exact, as std::floor
  { L::abs(v) } -> std::same_as<typename L::Vec>;
  { opaque(v) } -> std::same_as<typename L::Vec>;     // kept in registers
  { L::load(row) } -> std::same_as<typename L::Vec>;  // WIDTH consecutive doubles
  { L::first(v) } -> std::same_as<double>;
};

// Ordered, quiet comparisons with a scalar (false for NaN), as masks.
template <class L>
concept LaneMasks = requires(typename L::Vec v, typename L::Mask m, double s) {
  requires std::default_initializable<typename L::Mask>;  // Mask{}: no lane in
  { v < s } -> std::convertible_to<typename L::Mask>;
  { v > s } -> std::convertible_to<typename L::Mask>;
  { (m & m) } -> std::convertible_to<typename L::Mask>;
  { ~m } -> std::convertible_to<typename L::Mask>;
  { L::none(m) } -> std::same_as<bool>;
  { L::all() } -> std::same_as<typename L::Mask>;
};

// The region codes: joined, read lane by lane, and summed with wrapping.
template <class L>
concept LaneCodeSums = requires(typename L::Mask m, typename L::Codes c, typename L::CodeSums& sums,
                                int code) {
  { L::with_code(m, code) } -> std::same_as<typename L::Codes>;
  { c | c } -> std::convertible_to<typename L::Codes>;
  { c[0] } -> std::convertible_to<int>;
  L::add_codes(sums, c);
  { L::total(sums) } -> std::same_as<std::int32_t>;
};

template <class L>
concept LaneType =
    LaneShape<L> && LaneMaths<L> && LaneArithmetic<L> && LaneMasks<L> && LaneCodeSums<L>;

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
