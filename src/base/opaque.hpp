#pragma once

#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Returns v unchanged through an empty asm statement that the optimiser cannot see
// into. Two evaluations of a predicate at the same point then look different to the
// compiler, so it can neither merge them nor drop the second one: each evaluation
// does its own arithmetic and asks the maths library for its own sine and cosine.
// The register constraint keeps v where it is, so this costs no instruction:
// on x86 an SSE or AVX register ("x"; 32-bit x86 is built with SSE2 doubles),
// on aarch64 a floating-point or vector register ("w"), on POWER a VSX register
// ("wa", which holds a double as well as a vector). On any other processor v
// goes through memory, a store and a load: slower, and still never merged.
template <class T>
[[gnu::always_inline]] inline T opaque(T v) {
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  asm volatile("" : "+x"(v));
#elif defined(__aarch64__)
  asm volatile("" : "+w"(v));
#elif defined(__powerpc64__) && defined(__VSX__)
  asm volatile("" : "+wa"(v));
#else
  asm volatile("" : "+m"(v));
#endif
  return v;
}

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
