// The probe's own plumbing, shared by its files.
#pragma once

#include <stdatomic.h>

// Adds to the calling thread's counts of sine and cosine values.
void math_probe_count(unsigned long long sines, unsigned long long cosines);

// The real routine NAME: the next definition in the search order, or the one in
// the vector maths library.
void* math_probe_next_definition(const char* name);

// Points REAL, a static atomic pointer of type TYPE, at the real routine NAME
// on first use. Many threads may ask at once: each finds the same routine, and
// the atomic load and store keep that free of data races.
#define RESOLVE(type, real, name)                                   \
  type routine = atomic_load_explicit(&real, memory_order_acquire); \
  if (!routine) {                                                   \
    routine = (type)math_probe_next_definition(name);               \
    atomic_store_explicit(&real, routine, memory_order_release);    \
  }

// Defines a stand-in for the routine NAME, of parameters PARAMS, that counts
// SINES and COSINES values and forwards ARGS to the real one. FORWARD is for
// a routine that returns RET, FORWARD_VOID for one that returns nothing.
#define FORWARD(ret, name, sines, cosines, params, args) \
  DEFINE_FORWARD(ret, name, sines, cosines, params, args, return )
#define FORWARD_VOID(name, sines, cosines, params, args) \
  DEFINE_FORWARD(void, name, sines, cosines, params, args, )
#define DEFINE_FORWARD(ret, name, sines, cosines, params, args, result) \
  typedef ret(*name##_routine) params;                                  \
  ret name params {                                                     \
    static _Atomic(name##_routine) real;                                \
    RESOLVE(name##_routine, real, #name)                                \
    math_probe_count(sines, cosines);                                   \
    result routine args;                                                \
  }
