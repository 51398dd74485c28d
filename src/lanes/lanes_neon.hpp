#pragma once

// AdvSIMD (NEON) lanes on aarch64, with SLEEF's AdvSIMD sine and cosine (3.5 ulp
// at most, like libmvec's 4; glibc has no vector maths for aarch64), and its
// routine for the pair, which reduces the argument once for both. Declared here
// without SLEEF's `const` attribute, so that the compiler may not merge two
// calls on one argument: every evaluation asks for its own.

#include <arm_neon.h>

#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"
#include "lanes/lane_codes.hpp"
#include "lanes/lane_pair.hpp"

extern "C" {
struct SleefSinCos2 {  // SLEEF's Sleef_float64x2_t_2: the sines, then the cosines
  float64x2_t x, y;
};
SleefSinCos2 Sleef_sincosd2_u35advsimd(float64x2_t);
}

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Two doubles in one AdvSIMD register.
struct NeonLanes : CodesInVectorLanes<decltype(float64x2_t{} < float64x2_t{}), 2> {
  static constexpr int WIDTH = 2;
  using Vec = float64x2_t;
  using Mask = decltype(Vec{} < Vec{});

  static SinCos<Vec> sin_cos(Vec a) {
    const SleefSinCos2 both = Sleef_sincosd2_u35advsimd(a);
    return {both.x, both.y};
  }
  static Vec floor(Vec u) { return vrndmq_f64(u); }  // exact, like std::floor
  static Vec abs(Vec v) { return vabsq_f64(v); }
  static bool none(Mask m) { return vmaxvq_u32(vreinterpretq_u32_s64(m)) == 0; }
  static Mask all() { return Mask{} == Mask{}; }
  static double first(Vec v) { return v[0]; }
  static Vec load(const double* v) { return vld1q_f64(v); }
};

// Eight doubles in four registers: the kernel's lanes, as many as the AVX2
// kernel's, so that the work beyond the prescribed stays the same (0.57%), and
// four independent calls are in flight at every step.
using NeonQuadLanes = PairOfLanes<PairOfLanes<NeonLanes>>;

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
