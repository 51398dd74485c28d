#pragma once

// AVX-512 lanes: eight doubles in one 512-bit register, with one of two maths
// libraries' AVX-512 sine and cosine: glibc's libmvec, its sine and its cosine
// called by their vector-function-ABI names (within 4 ulp), or SLEEF's routine
// for the pair, which reduces the argument once for both (within 3.5 ulp).
// Either leaves every code of the grid unchanged. A comparison yields its
// eight lanes as the bits of a mask register (__mmask8), kept as a LaneBits<8>
// (lane_bits.hpp), as the AVX2 kernel keeps its masks. SLEEF's routine is
// declared here without SLEEF's `const` attribute, so that the compiler may
// not merge two calls on one argument. Include only in code compiled for
// AVX-512F.

#include <immintrin.h>

#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"
#include "lanes/lane_bits.hpp"
#include "lanes/lane_groups.hpp"
#include "lanes/register_vec.hpp"

extern "C" {
__m512d _ZGVeN8v_sin(__m512d);
__m512d _ZGVeN8v_cos(__m512d);
struct SleefSinCos8 {  // SLEEF's Sleef___m512d_2: the sines, then the cosines
  __m512d x, y;
};
SleefSinCos8 Sleef_sincosd8_u35avx512f(__m512d);
}

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

using Avx512Vec = RegisterVec<double __attribute__((vector_size(64)))>;

// An ordered, quiet comparison of each lane, as the scalar `<` and `>` (false
// for NaN).
inline LaneBits<8> operator<(Avx512Vec a, double s) {
  return {_mm512_cmp_pd_mask(a.v, _mm512_set1_pd(s), _CMP_LT_OQ)};
}
inline LaneBits<8> operator>(Avx512Vec a, double s) {
  return {_mm512_cmp_pd_mask(a.v, _mm512_set1_pd(s), _CMP_GT_OQ)};
}

// One register and its masks: what the lanes of either maths library share.
struct Avx512Register : CodesInLaneBits<8> {
  static constexpr int WIDTH = 8;
  using Vec = Avx512Vec;
  using Mask = LaneBits<WIDTH>;

  // Exact, like std::floor. The zero-masking form with every lane set is the
  // same instruction; GCC 12 warns of the plain form's undefined pass-through.
  static Vec floor(Vec u) {
    return {_mm512_maskz_roundscale_pd(0xff, u.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
  }
  static Vec abs(Vec v) { return {_mm512_abs_pd(v.v)}; }
  static bool none(Mask m) { return m.bits == 0; }
  static Mask all() { return ~Mask{}; }
  static double first(Vec v) { return v.v[0]; }
  static Vec load(const double* v) { return {_mm512_loadu_pd(v)}; }
};

// With glibc's libmvec: its sine, then its cosine.
struct Avx512Lanes : Avx512Register {
  static Vec sin(Vec a) { return {_ZGVeN8v_sin(a.v)}; }
  static Vec cos(Vec a) { return {_ZGVeN8v_cos(a.v)}; }
};

// With SLEEF: its routine for the pair, one call for both.
struct Avx512SleefLanes : Avx512Register {
  static SinCos<Vec> sin_cos(Vec a) {
    const SleefSinCos8 both = Sleef_sincosd8_u35avx512f(a.v);
    return {{both.x}, {both.y}};
  }
};

// The kernel's lanes: four groups of eight rows side by side, each group with
// its own masks and maths calls (lane_groups.hpp), so that the processor
// overlaps one group's work with the others'. Four measured faster than two or
// three. GroupLanes are the lanes of a group: Avx512Lanes or Avx512SleefLanes,
// or, for measurements, a variant of one.
template <class GroupLanes = Avx512Lanes>
using Avx512KernelLanes = LaneGroups<GroupLanes, 4>;

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
