// The maths library calls of one AVX-512 pass, and nothing else, as
// maths_alone_avx2.cpp has them for AVX2: the floor that the maths library sets
// under the kernel. Compiled for AVX-512F; for measurement only.

#include "lanes_avx512.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"
#include "sweep_lanes.hpp"
#include "wrapping.hpp"

namespace {

struct Avx512RecordingLanes : scenebench::Avx512Lanes {
  static Vec sin(Vec a) {
    record_angle(a, WIDTH);
    return Avx512Lanes::sin(a);
  }
};

}  // namespace

void maths_of_pass_avx512_alone(std::int32_t& partial_sum) {
  // One angle per group of each column evaluation, recorded before the first
  // timed pass.
  static const std::vector<double> angles =
      record_pass(scenebench::sweep_pass_lanes<scenebench::Avx512KernelLanes<Avx512RecordingLanes>>);
  __m512d results = _mm512_setzero_pd();
  // As the kernel evaluates a column: group after group, each its sine and
  // then its cosine.
  for (const double angle : angles) {
    const __m512d a = _mm512_set1_pd(angle);
    results += _ZGVeN8v_sin(a) + _ZGVeN8v_cos(a);
  }
  // Keeps the results.
  partial_sum = scenebench::wrapping_add(partial_sum, results[0] > 0.0 ? 1 : 0);
}
