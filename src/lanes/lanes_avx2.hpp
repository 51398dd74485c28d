#pragma once

// AVX2 lanes: four doubles in one AVX2 register, with the maths library's AVX2
// sine and cosine (glibc's libmvec, called by their vector-function-ABI names;
// within 4 ulp, which leaves every code of the grid unchanged). A comparison
// yields its four lanes as four bits of a general-purpose register, a
// LaneBits<4> (lane_bits.hpp). Include only in code compiled for AVX2.

#include <immintrin.h>

#include "base/target_namespace.hpp"
#include "lanes/lane_bits.hpp"
#include "lanes/lane_groups.hpp"
#include "lanes/register_vec.hpp"

extern "C" {
__m256d _ZGVdN4v_sin(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
}

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

using Avx2Vec = RegisterVec<double __attribute__((vector_size(32)))>;

// An ordered, quiet comparison of each lane, as the scalar `<` and `>` (false
// for NaN), and its sign bits.
inline LaneBits<4> operator<(Avx2Vec a, double s) {
  const int lanes = _mm256_movemask_pd(_mm256_cmp_pd(a.v, _mm256_set1_pd(s), _CMP_LT_OQ));
  return {static_cast<std::uint32_t>(lanes)};
}
inline LaneBits<4> operator>(Avx2Vec a, double s) {
  const int lanes = _mm256_movemask_pd(_mm256_cmp_pd(a.v, _mm256_set1_pd(s), _CMP_GT_OQ));
  return {static_cast<std::uint32_t>(lanes)};
}

struct Avx2Lanes : CodesInLaneBits<4> {
  static constexpr int WIDTH = 4;
  using Vec = Avx2Vec;
  using Mask = LaneBits<WIDTH>;

  static Vec sin(Vec a) { return {_ZGVdN4v_sin(a.v)}; }
  static Vec cos(Vec a) { return {_ZGVdN4v_cos(a.v)}; }
  static Vec floor(Vec u) { return {_mm256_floor_pd(u.v)}; }  // exact, like std::floor
  static Vec abs(Vec v) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), v.v)}; }
  static bool none(Mask m) { return m.bits == 0; }
  static Mask all() { return ~Mask{}; }
  static double first(Vec v) { return v.v[0]; }
  static Vec load(const double* v) { return {_mm256_loadu_pd(v)}; }
};

// The kernel's lanes: six groups of four rows side by side, each group with
// its own masks and maths calls (lane_groups.hpp), so that the processor
// overlaps one group's work with the others'. Six and eight measured alike and
// faster than two or four, or than two registers on one mask. GroupLanes are the lanes
// of a group: Avx2Lanes, or, for measurements, a variant of it.
template <class GroupLanes = Avx2Lanes>
using Avx2KernelLanes = LaneGroups<GroupLanes, 6>;

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
