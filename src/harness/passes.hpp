#pragma once

// The benchmark's workload: PASS_COUNT identical sweeps of a fixed grid in the
// plane z = 0, each sample classified and its region code summed.

#include <cstdint>

namespace scenebench {

inline constexpr int PASS_COUNT = 100;

// The total that every run returns: PASS_COUNT times one pass's sum of codes,
// 18130650, wrapped to 32 bits. Tools that run the benchmark check against it;
// the build reads it from this line for theirs.
inline constexpr std::int32_t KNOWN_TOTAL = 1813065000;

// Both coordinates are running sums of GRID_STEP, the double nearest 0.001, and
// each loop goes on while its coordinate stays strictly below its limit.
inline constexpr double GRID_STEP = 0.001;
inline constexpr double X_START = -1.5;
inline constexpr double X_LIMIT = 1.5;
inline constexpr double Y_START = -1.0;
inline constexpr double Y_LIMIT = 2.0;

// Adds the region code of every sample of one pass to partial_sum (wrapping).
// Touches nothing else, so every thread may run it on its own partial_sum.
void sweep_pass(std::int32_t& partial_sum);

// Runs all PASS_COUNT passes on the OpenMP thread team and returns the wrapping
// sum of every code of every pass: the same for every thread count.
std::int32_t run_passes();

}  // namespace scenebench
