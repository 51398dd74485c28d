#pragma once

// SVE lanes of one fixed vector length, with SLEEF's SVE routine for the sine
// and cosine of one argument (one range reduction for both). SVE's own types
// have no size, so they cannot be members of a pair or passed through the lane
// templates; code compiled with -msve-vector-bits=N instead works on
// ordinary vectors of N bits, which the compiler keeps in SVE registers, and
// converts them to SVE's types only to call SLEEF. Such code is right only on a
// processor whose vector length is exactly N: each length has its own kernel,
// chosen by the running vector length. Include only in code compiled with
// -march=armv8-a+sve -msve-vector-bits=N.

#include <arm_sve.h>

#include <bit>

#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"
#include "lanes/lane_codes.hpp"
#include "lanes/lane_pair.hpp"

#if !defined(__ARM_FEATURE_SVE_BITS) || __ARM_FEATURE_SVE_BITS == 0
#error "compile with -msve-vector-bits=N"
#endif

// Declared without SLEEF's `const` attribute, as in lanes_neon.hpp.
extern "C" {
svfloat64x2_t Sleef_sincosdx_u35sve(svfloat64_t);  // the sines, then the cosines
}

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

using SveFixedVec = double __attribute__((vector_size(__ARM_FEATURE_SVE_BITS / 8)));

// __ARM_FEATURE_SVE_BITS / 64 doubles in one SVE register.
struct SveLanes
    : CodesInVectorLanes<decltype(SveFixedVec{} < SveFixedVec{}), __ARM_FEATURE_SVE_BITS / 64> {
  static constexpr int BITS = __ARM_FEATURE_SVE_BITS;
  static constexpr int WIDTH = BITS / 64;
  using Vec = SveFixedVec;
  using Mask = decltype(Vec{} < Vec{});
  using SveVec = svfloat64_t __attribute__((arm_sve_vector_bits(__ARM_FEATURE_SVE_BITS)));
  using SveMask = svint64_t __attribute__((arm_sve_vector_bits(__ARM_FEATURE_SVE_BITS)));

  static SinCos<Vec> sin_cos(Vec a) {
    const svfloat64x2_t both = Sleef_sincosdx_u35sve(sve(a));
    return {std::bit_cast<Vec>(SveVec(svget2_f64(both, 0))),
            std::bit_cast<Vec>(SveVec(svget2_f64(both, 1)))};
  }
  static Vec floor(Vec u) {  // exact, like std::floor
    return std::bit_cast<Vec>(SveVec(svrintm_f64_x(svptrue_b64(), sve(u))));
  }
  static Vec abs(Vec v) { return std::bit_cast<Vec>(SveVec(svabs_f64_x(svptrue_b64(), sve(v)))); }
  static bool none(Mask m) {
    return !svptest_any(svptrue_b64(), svcmpne_n_s64(svptrue_b64(), std::bit_cast<SveMask>(m), 0));
  }
  static Mask all() { return Mask{} == Mask{}; }
  static double first(Vec v) { return v[0]; }
  static Vec load(const double* v) {
    Vec loaded;
    __builtin_memcpy(&loaded, v, sizeof loaded);
    return loaded;
  }

 private:
  static SveVec sve(Vec v) { return std::bit_cast<SveVec>(v); }
};

// Eight lanes at every length, as many as the other vector kernels (so that the
// work beyond the prescribed stays at 0.57%): four registers of 128 bits, two
// of 256, one of 512. Longer vectors would hold more than eight rows and cost
// more than 1% beyond the prescribed work; such processors get the AdvSIMD kernel.
#if __ARM_FEATURE_SVE_BITS == 128
using SveKernelLanes = PairOfLanes<PairOfLanes<SveLanes>>;
#elif __ARM_FEATURE_SVE_BITS == 256
using SveKernelLanes = PairOfLanes<SveLanes>;
#elif __ARM_FEATURE_SVE_BITS == 512
using SveKernelLanes = SveLanes;
#endif

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
