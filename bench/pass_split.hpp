#pragma once

#include <cstdint>

// Measurements that split the time of a vector kernel's pass in two, for the
// kernels whose instruction set this build compiles them for.

// One pass of the kernel with the maths library's values read from a table:
// the kernel's own time.
void sweep_pass_avx2_from_table(std::int32_t& partial_sum);
void sweep_pass_avx512_from_table(std::int32_t& partial_sum);
void sweep_pass_vsx_from_table(std::int32_t& partial_sum);

// The maths library calls of one pass, alone: the floor that the maths
// library sets under the kernel.
void maths_of_pass_avx2_alone(std::int32_t& partial_sum);
void maths_of_pass_avx512_alone(std::int32_t& partial_sum);
void maths_of_pass_avx512_sleef_alone(std::int32_t& partial_sum);
void maths_of_pass_vsx_alone(std::int32_t& partial_sum);
