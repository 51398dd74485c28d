#pragma once

#include <cstdint>

// Two measurements that split the time of an AVX2 pass in two.

// One pass of the AVX2 kernel with the maths library's values read from a
// table: the kernel's own time.
void sweep_pass_avx2_from_table(std::int32_t& partial_sum);

// The maths library calls of one AVX2 pass, alone: the floor that the maths
// library sets under the kernel.
void maths_of_pass_avx2_alone(std::int32_t& partial_sum);
