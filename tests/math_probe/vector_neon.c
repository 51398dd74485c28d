// SLEEF's AdvSIMD sine and cosine (aarch64), and its routine for the pair,
// which counts one sine and one cosine per lane.
#include <arm_neon.h>

#include "forward.h"

typedef struct {  // SLEEF's Sleef_float64x2_t_2: the sines, then the cosines
  float64x2_t x, y;
} sleef_sin_cos_2;

FORWARD(float64x2_t, Sleef_sind2_u35advsimd, 2, 0, (float64x2_t a), (a))
FORWARD(float64x2_t, Sleef_cosd2_u35advsimd, 0, 2, (float64x2_t a), (a))
FORWARD(sleef_sin_cos_2, Sleef_sincosd2_u35advsimd, 2, 2, (float64x2_t a), (a))
