// The vector function ABI's SSE variants (ISA letter b). Each vector file is
// compiled for its own instruction set, which also fixes how its vectors are
// passed, so that it matches the maths library's calling convention.
#include <immintrin.h>

#include "forward.h"

FORWARD(__m128d, _ZGVbN2v_sin, 2, 0, (__m128d a), (a))
FORWARD(__m128d, _ZGVbN2v_cos, 0, 2, (__m128d a), (a))
FORWARD_VOID(_ZGVbN2vvv_sincos, 2, 2, (__m128d a, __m128i s, __m128i c), (a, s, c))
