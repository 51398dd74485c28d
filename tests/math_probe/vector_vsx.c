// SLEEF's VSX routine for the sine and cosine together (POWER), which counts
// one sine and one cosine per lane.
#include <altivec.h>

#include "forward.h"

typedef struct {  // SLEEF's Sleef___vector_double_2: the sines, then the cosines
  __vector double x, y;
} sleef_sin_cos_2;

FORWARD(sleef_sin_cos_2, Sleef_sincosd2_u35vsx, 2, 2, (__vector double a), (a))
