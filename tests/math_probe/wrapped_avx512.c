// The static probe's AVX-512 routines (see wrapped.c), compiled for AVX-512F.
#include <immintrin.h>

#include "forward.h"

__m512d __real__ZGVeN8v_sin(__m512d);
__m512d __real__ZGVeN8v_cos(__m512d);

__m512d __wrap__ZGVeN8v_sin(__m512d a) {
  math_probe_count(8, 0);
  return __real__ZGVeN8v_sin(a);
}
__m512d __wrap__ZGVeN8v_cos(__m512d a) {
  math_probe_count(0, 8);
  return __real__ZGVeN8v_cos(a);
}
