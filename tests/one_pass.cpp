// Prints the kernel that the passes use and what one pass with it added:
// "<kernel> <sum>". Run under an emulated processor, it shows that the build
// chooses and runs the right kernel there.
#include <cstdio>

#include "kernels/kernel.hpp"

int main() {
  std::int32_t partial_sum = 0;
  scenebench::kernel_in_use().sweep_pass(partial_sum);
  std::printf("%s %d\n", scenebench::kernel_in_use().name, partial_sum);
  return 0;
}
