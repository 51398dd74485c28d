// SLEEF's SVE sine and cosine (aarch64): one value per lane of the running
// vector length; its routine for the pair counts one sine and one cosine each.
#include <arm_sve.h>

#include "forward.h"

FORWARD(svfloat64_t, Sleef_sindx_u35sve, svcntd(), 0, (svfloat64_t a), (a))
FORWARD(svfloat64_t, Sleef_cosdx_u35sve, 0, svcntd(), (svfloat64_t a), (a))
FORWARD(svfloat64x2_t, Sleef_sincosdx_u35sve, svcntd(), svcntd(), (svfloat64_t a), (a))
