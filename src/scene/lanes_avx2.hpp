#pragma once

// AVX2: four doubles per vector, with the maths library's AVX2 sine and cosine
// (glibc's libmvec, called by their vector-function-ABI names). Include only in
// code compiled for AVX2.

#include <immintrin.h>

extern "C" {
__m256d _ZGVdN4v_sin(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
}

namespace scenebench {

struct Avx2Lanes {
  static constexpr int WIDTH = 4;
  using Vec = __m256d;
  using Mask = decltype(Vec{} < Vec{});

  static Vec sin(Vec a) { return _ZGVdN4v_sin(a); }
  static Vec cos(Vec a) { return _ZGVdN4v_cos(a); }
  static Vec floor(Vec u) { return _mm256_floor_pd(u); }  // exact, like std::floor
  static Vec abs(Vec v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
  static bool none(Mask m) { return _mm256_testz_si256(__m256i(m), __m256i(m)); }
  static Mask all() { return Mask{} == Mask{}; }
  static double first(Vec v) { return v[0]; }
};

}  // namespace scenebench
