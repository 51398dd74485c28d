// The vector function ABI's AVX2 variants (ISA letter d).
#include <immintrin.h>

#include "forward.h"

FORWARD(__m256d, _ZGVdN4v_sin, 4, 0, (__m256d a), (a))
FORWARD(__m256d, _ZGVdN4v_cos, 0, 4, (__m256d a), (a))
FORWARD_VOID(_ZGVdN4vvv_sincos, 4, 4, (__m256d a, __m256i s, __m256i c), (a, s, c))
