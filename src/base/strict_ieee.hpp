#pragma once

// Stops the build where the compiler says it may change the results of double
// arithmetic: the region borders and the grid's running sums depend on every
// rounding. The configuration refuses such flags by name; this catches those
// that reach a source by another route. (Contraction into fused multiply-add
// defines no macro; the unit tests catch it by what it computes.)

#include <cfloat>

#if defined(__FAST_MATH__)
#error "scenebench needs strict IEEE-754 arithmetic: build without -ffast-math or -Ofast"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "scenebench needs strict IEEE-754 arithmetic: build without -ffinite-math-only"
#endif
#if defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "scenebench needs strict IEEE-754 arithmetic: build without -funsafe-math-optimizations"
#endif
static_assert(FLT_EVAL_METHOD == 0,
              "doubles must be evaluated in double precision (on 32-bit x86: -msse2 -mfpmath=sse)");
