// Prints the kernel that this processor gets and what one pass through
// sweep_pass adds: "<kernel> <sum>". Run under an emulated processor, it shows
// that the build chooses and runs the right kernel there.
#include <cstdio>

#include "kernels.hpp"
#include "passes.hpp"

int main() {
  std::int32_t partial_sum = 0;
  scenebench::sweep_pass(partial_sum);
  std::printf("%s %d\n", scenebench::choose_kernel(scenebench::this_cpu_supports).name,
              partial_sum);
  return 0;
}
