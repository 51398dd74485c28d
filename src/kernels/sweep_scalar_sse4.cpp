// The scalar kernel compiled for SSE4.1, chosen where the processor has it.
// Its one change is floor: SSE4.1's rounding instruction makes it one
// instruction where plain SSE2 needs a dozen (a conversion to an integer and
// back, and the corrections around it), twice per sample above the band. The
// same lane, the same predicates, libm's sine and cosine as the scalar kernel.

#include "kernels/sweep_lanes.hpp"
#include "lanes/lanes_scalar.hpp"

namespace scenebench {

extern constinit const Kernel SCALAR_SSE4_KERNEL =
    lane_kernel<ScalarLanes>("scalar_sse4", "sse4.1", LIBM_SIN_AND_COS);

}  // namespace scenebench
