// The vector function ABI's AVX variants (ISA letter c).
#include <immintrin.h>

#include "forward.h"

FORWARD(__m256d, _ZGVcN4v_sin, 4, 0, (__m256d a), (a))
FORWARD(__m256d, _ZGVcN4v_cos, 0, 4, (__m256d a), (a))
