#pragma once

// The OpenMP runtimes' settings that the companion checks before it calls the
// OpenMP library: LLVM's libomp 14 aborts, or hangs, on some malformed values
// of OMP_NUM_THREADS, where GCC's libgomp warns and uses its default.

#include <string>

namespace scenebench {

// The largest thread count accepted: both runtimes take it.
inline constexpr long long MAX_THREAD_COUNT = 1000000;

// A problem with OMP_NUM_THREADS or OMP_THREAD_LIMIT, as getenv reads them, told
// in one line (the variable, its value, what the runtimes do with it); "" where
// both are unset or well-formed. OMP_NUM_THREADS is a comma-separated list of
// thread counts from 1 to MAX_THREAD_COUNT (one per nesting level),
// OMP_THREAD_LIMIT one count from 1 to 2147483647; blanks may stand around each.
std::string openmp_environment_problem(const char* (*getenv)(const char* name));

// What stops a run before it starts: openmp_environment_problem's, else a
// default team larger than the machine can start (team_beyond_thread_limit),
// which the runtime would crash on, or fail to start, once the run is under way.
std::string openmp_start_problem(const char* (*getenv)(const char* name));

}  // namespace scenebench
