// The VSX kernel's pass split in two (maths_split.hpp). Compiled for VSX.

#include "lanes/lanes_vsx.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"

void sweep_pass_vsx_from_table(std::int32_t& partial_sum) {
  sweep_pass_from_table<scenebench::VsxKernelLanes, scenebench::VsxLanes>(partial_sum);
}

void maths_of_pass_vsx_alone(std::int32_t& partial_sum) {
  maths_of_pass_alone<scenebench::VsxKernelLanes, scenebench::VsxLanes>(partial_sum);
}
