#include <cstdint>

#include "harness/passes.hpp"
#include "kernels/kernel.hpp"
#include "kernels/wrapping.hpp"

namespace scenebench {

void sweep_pass(std::int32_t& partial_sum) { kernel_in_use().sweep_pass(partial_sum); }

std::int32_t run_passes() {
  // The shared total is kept as the bits of the signed sum in an unsigned
  // integer, so the runtime's + reduction (an atomic add in a team of several
  // threads) wraps by definition instead of risking signed overflow.
  std::uint32_t total_bits = 0;

  // The program's only parallel region, with the runtime's own thread count.
  // Each thread sweeps its static block of passes into its own partial_sum and
  // merges it once; nowait leaves the region's closing barrier as the only wait.
#pragma omp parallel reduction(+ : total_bits)
  {
    std::int32_t partial_sum = 0;
#pragma omp for schedule(static) nowait
    for (int pass = 0; pass < PASS_COUNT; ++pass) {
      sweep_pass(partial_sum);
    }
    total_bits += static_cast<std::uint32_t>(partial_sum);
  }
  return static_cast<std::int32_t>(total_bits);
}

}  // namespace scenebench
