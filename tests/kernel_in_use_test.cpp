// The kernel a process reports is the one its passes use. This program stands
// in its own answer for what the processor supports, and changes it after the
// first pass: a report that chose afresh would then name another kernel.

#include <gtest/gtest.h>

#include <cstdint>

#include "harness/passes.hpp"
#include "kernels/kernel.hpp"
#include "reference_scene.hpp"

namespace {
bool every_feature_supported = false;
}  // namespace

// Replaces the harness's own: the linker takes this definition first.
bool scenebench::this_cpu_supports(const char*) { return every_feature_supported; }

namespace {

using namespace scenebench;

TEST(KernelInUse, IsTheKernelThePassesUseNotAFreshChoice) {
  // Nothing supported: the first pass must choose, and run, the scalar kernel.
  std::int32_t partial_sum = 0;
  sweep_pass(partial_sum);
  EXPECT_EQ(partial_sum, reference::PASS_SUM);
  EXPECT_STREQ(kernel_in_use().name, "scalar");

  // A fresh choice would now take the widest kernel compiled; the passes still
  // use, and the reports still name, the kernel chosen first.
  every_feature_supported = true;
  EXPECT_STREQ(choose_kernel(this_cpu_supports).name, compiled_kernels().front()->name);
  EXPECT_STREQ(kernel_in_use().name, "scalar");
  sweep_pass(partial_sum);
  EXPECT_EQ(partial_sum, 2 * reference::PASS_SUM);
}

}  // namespace
