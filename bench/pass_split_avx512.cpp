// The AVX-512 kernel's pass split in two (maths_split.hpp). Compiled for AVX-512F.

#include "lanes/lanes_avx512.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"

void sweep_pass_avx512_from_table(std::int32_t& partial_sum) {
  sweep_pass_from_table<scenebench::Avx512KernelLanes, scenebench::Avx512Lanes>(partial_sum);
}

void maths_of_pass_avx512_alone(std::int32_t& partial_sum) {
  maths_of_pass_alone<scenebench::Avx512KernelLanes, scenebench::Avx512Lanes>(partial_sum);
}
