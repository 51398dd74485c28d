#pragma once

// AVX2 lanes, with the maths library's AVX2 sine and cosine (glibc's libmvec,
// called by their vector-function-ABI names; within 4 ulp, which leaves every
// code of the grid unchanged). Include only in code compiled for AVX2.

#include <immintrin.h>

#include "lane_pair.hpp"

extern "C" {
__m256d _ZGVdN4v_sin(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
}

namespace scenebench {

// Four doubles in one AVX2 register.
struct Avx2Lanes {
  static constexpr int WIDTH = 4;
  using Vec = double __attribute__((vector_size(32)));  // __m256d, without may_alias
  using Mask = decltype(Vec{} < Vec{});

  static Vec sin(Vec a) { return _ZGVdN4v_sin(a); }
  static Vec cos(Vec a) { return _ZGVdN4v_cos(a); }
  static Vec floor(Vec u) { return _mm256_floor_pd(u); }  // exact, like std::floor
  static Vec abs(Vec v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
  static bool none(Mask m) {
    // Decided at compile time where the mask is known there (every lane open).
    if (__builtin_constant_p((m[0] | m[1]) | (m[2] | m[3]))) return ((m[0] | m[1]) | (m[2] | m[3])) == 0;
    return _mm256_testz_si256(__m256i(m), __m256i(m));
  }
  static Mask all() { return Mask{} == Mask{}; }
  static double first(Vec v) { return v[0]; }
  static Vec load(const double* v) { return _mm256_loadu_pd(v); }
};

// Eight doubles in two AVX2 registers: the kernel's lanes. Twice the width
// keeps more of the maths library's work in flight, at the cost of a few more
// lanes computed where a region's border cuts a vector (about 0.6% more sines
// and cosines than prescribed; four lanes, 0.24%; sixteen, over 1%).
using Avx2PairLanes = PairOfLanes<Avx2Lanes>;

}  // namespace scenebench
