// The vector function ABI's AVX-512 variants (ISA letter e), and SLEEF's
// AVX-512 routine for the pair, which counts one sine and one cosine per lane.
#include <immintrin.h>

#include "forward.h"

typedef struct {  // SLEEF's Sleef___m512d_2: the sines, then the cosines
  __m512d x, y;
} sleef_sin_cos_8;

FORWARD(__m512d, _ZGVeN8v_sin, 8, 0, (__m512d a), (a))
FORWARD(__m512d, _ZGVeN8v_cos, 0, 8, (__m512d a), (a))
FORWARD_VOID(_ZGVeN8vvv_sincos, 8, 8, (__m512d a, __m512i s, __m512i c), (a, s, c))
FORWARD(sleef_sin_cos_8, Sleef_sincosd8_u35avx512f, 8, 8, (__m512d a), (a))
