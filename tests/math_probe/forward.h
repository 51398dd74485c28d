// The probe's own plumbing, shared by its files.
#pragma once

// Adds to the calling thread's counts of sine and cosine values.
void math_probe_count(unsigned long long sines, unsigned long long cosines);

// The real routine NAME: the next definition in the search order, or the one in
// the vector maths library.
void* math_probe_next_definition(const char* name);

// Defines a stand-in for the routine NAME that counts SINES and COSINES values
// and forwards to the real one. RESULT is "return", or empty for void routines.
#define FORWARD(ret, name, sines, cosines, params, args, result)                 \
  ret name params {                                                              \
    static ret(*real) params;                                                    \
    if (!real) real = (ret(*) params)math_probe_next_definition(#name);          \
    math_probe_count(sines, cosines);                                            \
    result real args;                                                            \
  }
