#pragma once

// AVX2 lanes, with the maths library's AVX2 sine and cosine (glibc's libmvec,
// called by their vector-function-ABI names; within 4 ulp, which leaves every
// code of the grid unchanged). Include only in code compiled for AVX2.

#include <immintrin.h>

#include "lane_bits.hpp"
#include "lane_pair.hpp"
#include "target_namespace.hpp"

extern "C" {
__m256d _ZGVdN4v_sin(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
}

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Four doubles in one AVX2 register.
struct Avx2Register {
  static constexpr int WIDTH = 4;
  using Vec = double __attribute__((vector_size(32)));  // __m256d, without may_alias

  static Vec sin(Vec a) { return _ZGVdN4v_sin(a); }
  static Vec cos(Vec a) { return _ZGVdN4v_cos(a); }
  static Vec floor(Vec u) { return _mm256_floor_pd(u); }  // exact, like std::floor
  static Vec abs(Vec v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
  static double first(Vec v) { return v[0]; }
  static Vec load(const double* v) { return _mm256_loadu_pd(v); }
};

// The kernel's lanes: eight doubles in two AVX2 registers, and their masks as
// eight bits of a general-purpose register (lane_bits.hpp). Two registers keep
// two calls of the maths library in flight, at the cost of a few more lanes
// computed where a region's border cuts a vector (about 0.6% more sines and
// cosines than prescribed; four lanes, 0.24%; sixteen, over 1%).
struct Avx2Lanes : PairOfRegisters<Avx2Register>, CodesInLaneBits<8> {
  using Mask = LaneBits<WIDTH>;

  static bool none(Mask m) { return m.bits == 0; }
  static Mask all() { return ~Mask{}; }

  // The lanes where a comparison holds: an ordered, quiet comparison of each
  // register, as the scalar `<` and `>` (false for NaN), and its sign bits.
  template <int PREDICATE>
  static Mask compare(Vec a, double s) {
    const __m256d b = _mm256_set1_pd(s);
    const int low = _mm256_movemask_pd(_mm256_cmp_pd(a.low, b, PREDICATE));
    const int high = _mm256_movemask_pd(_mm256_cmp_pd(a.high, b, PREDICATE));
    return {static_cast<std::uint32_t>(low | high << Avx2Register::WIDTH)};
  }
};

// Comparisons of the kernel's lanes yield its bit masks; these overloads take
// precedence over the pair's own, which yield a pair of vector masks.
inline Avx2Lanes::Mask operator<(Avx2Lanes::Vec a, double s) {
  return Avx2Lanes::compare<_CMP_LT_OQ>(a, s);
}
inline Avx2Lanes::Mask operator>(Avx2Lanes::Vec a, double s) {
  return Avx2Lanes::compare<_CMP_GT_OQ>(a, s);
}

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
