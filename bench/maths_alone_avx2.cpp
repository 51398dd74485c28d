// The maths library calls of one AVX2 pass, and nothing else: the same calls,
// with the same arguments, in the same order, without the kernel's own work
// around them. Their time is the floor that the maths library sets under the
// kernel; a pass's time beyond it is what the kernel adds.
//
// A recording pass of the real kernel notes the angle of every call of the
// sine; the timed function replays them. Compiled for AVX2; for measurement
// only.

#include "lanes_avx2.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"
#include "sweep_lanes.hpp"
#include "wrapping.hpp"

namespace {

struct Avx2RecordingLanes : scenebench::Avx2Lanes {
  static Vec sin(Vec a) {
    record_angle(a.low, scenebench::Avx2Register::WIDTH);
    record_angle(a.high, scenebench::Avx2Register::WIDTH);
    return Avx2Lanes::sin(a);
  }
};

}  // namespace

void maths_of_pass_avx2_alone(std::int32_t& partial_sum) {
  // Two angles per column evaluation (the low and high half), recorded before
  // the first timed pass.
  static const std::vector<double> angles =
      record_pass(scenebench::sweep_pass_lanes<Avx2RecordingLanes>);
  __m256d results = _mm256_setzero_pd();
  // As the kernel evaluates a column: both sines, then both cosines.
  for (std::size_t i = 0; i + 1 < angles.size(); i += 2) {
    const __m256d low = _mm256_set1_pd(angles[i]);
    const __m256d high = _mm256_set1_pd(angles[i + 1]);
    const __m256d sin_low = _ZGVdN4v_sin(low);
    const __m256d sin_high = _ZGVdN4v_sin(high);
    const __m256d cos_low = _ZGVdN4v_cos(low);
    const __m256d cos_high = _ZGVdN4v_cos(high);
    results += (sin_low + sin_high) + (cos_low + cos_high);
  }
  // Keeps the results.
  partial_sum = scenebench::wrapping_add(partial_sum, results[0] > 0.0 ? 1 : 0);
}
