#pragma once

#include <cstdint>

// One pass of the AVX2 kernel with the maths library's values read from a table.
void sweep_pass_avx2_from_table(std::int32_t& partial_sum);
