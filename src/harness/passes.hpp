#pragma once

// The benchmark's workload: PASS_COUNT identical sweeps of a fixed grid in the
// plane z = 0 (grid.hpp), each sample classified and its region code summed.

#include <cstdint>

#include "base/facts.hpp"  // PASS_COUNT, KNOWN_TOTAL, PASS_SUM

namespace scenebench {

// Adds the region code of every sample of one pass to partial_sum (wrapping),
// with the kernel in use. Touches nothing else, so every thread may run it on
// its own partial_sum.
void sweep_pass(std::int32_t& partial_sum);

// Runs all PASS_COUNT passes on the OpenMP thread team and returns the wrapping
// sum of every code of every pass: the same for every thread count.
std::int32_t run_passes();

}  // namespace scenebench
