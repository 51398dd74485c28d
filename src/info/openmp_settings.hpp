#pragma once

// What steers the OpenMP runtime in this process, and what it made of it:
// the variables set for it, its binding of threads to places, and the size of
// the team a parallel region really gets.

#include <string>
#include <utility>
#include <vector>

namespace scenebench {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Every OMP_*, GOMP_* and KMP_* variable of an environment (as `environ`
// holds it: "NAME=VALUE" strings, ending in nullptr), verbatim, sorted by name.
Settings openmp_variables(const char* const* environment);

// The binding policy of the initial thread's next region: "false", "true",
// "primary", "close" or "spread".
std::string openmp_proc_bind();

// The runtime's places, each as its processors ("0-3", "0,8"); empty where it
// has none.
std::vector<std::string> openmp_places();

// The processors the process may use. Where the runtime binds threads to
// places, libgomp has bound the initial thread to its first place before main
// runs, so the affinity mask holds that place alone: the places' processors
// together are then what the process may use, as it found them.
long long processors_this_process_may_use();

// The threads of a parallel region opened now: the runtime's default team,
// with OMP_THREAD_LIMIT and OMP_DYNAMIC applied.
long long threads_of_a_parallel_region();

// Processor numbers in increasing order as runs: "0-3,8".
std::string processor_ranges(std::vector<int> processors);

}  // namespace scenebench
