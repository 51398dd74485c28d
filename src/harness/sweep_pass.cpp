#include "kernels.hpp"
#include "passes.hpp"

namespace scenebench {

const Kernel& kernel_in_use() {
  // Chosen once, on first use (the first pass), from what the processor supports.
  static const Kernel& kernel = choose_kernel(this_cpu_supports);
  return kernel;
}

void sweep_pass(std::int32_t& partial_sum) { kernel_in_use().sweep_pass(partial_sum); }

}  // namespace scenebench
