// Prints the kernel that sweep_pass used for one pass and what the pass added:
// "<kernel> <sum>". Run under an emulated processor, it shows that the build
// chooses and runs the right kernel there.
#include <cstdio>

#include "kernel.hpp"
#include "passes.hpp"

int main() {
  std::int32_t partial_sum = 0;
  scenebench::sweep_pass(partial_sum);
  std::printf("%s %d\n", scenebench::kernel_in_use().name, partial_sum);
  return 0;
}
