#pragma once

// How many threads this process may start, as the system states it: a team
// larger than that fails as its threads start (a runtime's own message, or a
// crash), after the run has begun.

#include <optional>
#include <string>

namespace scenebench {

// The bytes of the initial thread's stack that an OpenMP runtime may take per
// thread to start a team: GCC's libgomp takes about 150 (measured: a team of
// 3,000 starts on a 512 KiB stack, one of 4,000 crashes), LLVM's libomp none.
inline constexpr long long STACK_BYTES_PER_THREAD = 256;

// The most threads a team of this process may have, and what sets it.
struct ThreadLimit {
  long long threads = 0;
  std::string because;  // the limit with its figures: "kernel.pid_max 32768, 243 tasks running"
};

// The least of: the kernel's threads-max and pid_max, less the tasks running;
// each control group's pids.max, less its tasks; RLIMIT_NPROC (which binds no
// process of root); the initial thread's stack over STACK_BYTES_PER_THREAD. A
// team's first thread is the initial one, so it may have one thread more than
// may start. nullopt where the system states none. Every path read is
// prefixed with root: "" for this machine's, a fixture tree in tests.
std::optional<ThreadLimit> thread_limit(const std::string& root = "");

}  // namespace scenebench
