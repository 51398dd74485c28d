// The AVX2 kernel's pass split in two (maths_split.hpp). Compiled for AVX2.

#include "lanes/lanes_avx2.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"

void sweep_pass_avx2_from_table(std::int32_t& partial_sum) {
  sweep_pass_from_table<scenebench::Avx2KernelLanes, scenebench::Avx2Lanes>(partial_sum);
}

void maths_of_pass_avx2_alone(std::int32_t& partial_sum) {
  maths_of_pass_alone<scenebench::Avx2KernelLanes, scenebench::Avx2Lanes>(partial_sum);
}
