#pragma once

// VSX lanes on POWER (ppc64le): two doubles in one VSX register, with SLEEF's
// VSX routine for the sine and the cosine together (3.5 ulp at most, like
// libmvec's 4; glibc has no vector maths for POWER), which reduces the
// argument once for both and returns both vectors in registers. Declared here
// without SLEEF's `const` attribute, so that the compiler may not merge two
// calls on one argument: every evaluation asks for its own. A comparison
// yields a vector of all-ones or all-zeros lanes, as on aarch64. Include only
// in code compiled for VSX.

#include <altivec.h>

#include "base/sin_cos.hpp"
#include "base/target_namespace.hpp"
#include "lanes/lane_codes.hpp"
#include "lanes/lane_pair.hpp"

extern "C" {
struct SleefVsxSinCos {  // SLEEF's Sleef___vector_double_2: the sines, then the cosines
  __vector double x, y;
};
SleefVsxSinCos Sleef_sincosd2_u35vsx(__vector double);
}

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Two doubles in one VSX register; a comparison yields a vector of all-ones
// or all-zeros lanes, as on aarch64.
using VsxRegister = __vector double;
using VsxMask = decltype(VsxRegister{} < VsxRegister{});

struct VsxLanes : CodesInVectorLanes<VsxMask, 2> {
  static constexpr int WIDTH = 2;
  using Vec = VsxRegister;
  using Mask = VsxMask;

  static SinCos<Vec> sin_cos(Vec a) {
    const SleefVsxSinCos both = Sleef_sincosd2_u35vsx(a);
    return {both.x, both.y};
  }
  static Vec floor(Vec u) { return vec_floor(u); }  // exact, like std::floor
  static Vec abs(Vec v) { return vec_abs(v); }
  static bool none(Mask m) { return (m[0] | m[1]) == 0; }
  static Mask all() { return Mask{} == Mask{}; }
  static double first(Vec v) { return v[0]; }
  static Vec load(const double* v) { return vec_xl(0, v); }
};

// The kernel's lanes: eight rows side by side in four registers, so that four
// independent calls are in flight at every step. RegisterLanes are the lanes of a
// register: VsxLanes, or, for measurements, a variant of it.
template <class RegisterLanes = VsxLanes>
using VsxKernelLanes = PairOfLanes<PairOfLanes<RegisterLanes>>;

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
