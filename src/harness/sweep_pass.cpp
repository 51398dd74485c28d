#include "kernels.hpp"
#include "passes.hpp"

namespace scenebench {

void sweep_pass(std::int32_t& partial_sum) {
  // Chosen once, on the first pass, from what the processor supports.
  static const auto sweep = choose_kernel(this_cpu_supports).sweep_pass;
  sweep(partial_sum);
}

}  // namespace scenebench
