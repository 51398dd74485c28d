// The vector function ABI's AVX-512 variants (ISA letter e).
#include <immintrin.h>

#include "forward.h"

FORWARD(__m512d, _ZGVeN8v_sin, 8, 0, (__m512d a), (a))
FORWARD(__m512d, _ZGVeN8v_cos, 0, 8, (__m512d a), (a))
FORWARD_VOID(_ZGVeN8vvv_sincos, 8, 8, (__m512d a, __m512i s, __m512i c), (a, s, c))
