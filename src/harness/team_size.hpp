#pragma once

// The size of the team the runtime would start, against the most threads the
// machine can start: checked before the run, so that a team too large is
// refused in one line rather than failing, or crashing, as it starts.

#include <string>

namespace scenebench {

// The threads of the runtime's default team, OMP_THREAD_LIMIT applied, read
// from its settings without starting one.
long long team_size_asked();

// Where that team is larger than thread_limit() allows: the line that says
// so, naming the limit; "" where it fits or no limit is known. getenv gives
// OMP_NUM_THREADS for the message.
std::string team_beyond_thread_limit(const char* (*getenv)(const char* name));

}  // namespace scenebench
