// The AVX-512 kernel's pass split in two (maths_split.hpp), and the maths alone
// of the AVX-512 kernel with SLEEF (its maths from a table would be the same
// code and the same values as libmvec's). Compiled for AVX-512F.

#include "lanes/lanes_avx512.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"

void sweep_pass_avx512_from_table(std::int32_t& partial_sum) {
  sweep_pass_from_table<scenebench::Avx512KernelLanes, scenebench::Avx512Lanes>(partial_sum);
}

void maths_of_pass_avx512_alone(std::int32_t& partial_sum) {
  maths_of_pass_alone<scenebench::Avx512KernelLanes, scenebench::Avx512Lanes>(partial_sum);
}

#if defined(SCENEBENCH_AVX512_SLEEF_KERNEL)
void maths_of_pass_avx512_sleef_alone(std::int32_t& partial_sum) {
  maths_of_pass_alone<scenebench::Avx512KernelLanes, scenebench::Avx512SleefLanes>(partial_sum);
}
#endif
