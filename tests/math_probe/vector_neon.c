// SLEEF's AdvSIMD sine and cosine (aarch64).
#include <arm_neon.h>

#include "forward.h"

FORWARD(float64x2_t, Sleef_sind2_u35advsimd, 2, 0, (float64x2_t a), (a), return)
FORWARD(float64x2_t, Sleef_cosd2_u35advsimd, 0, 2, (float64x2_t a), (a), return)
