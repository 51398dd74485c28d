#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "build_id.hpp"
#include "harness/passes.hpp"
#include "harness/report.hpp"
#include "harness/team_size.hpp"

// Tells tools which build this binary is (scenebench-info prints the same id);
// kept in the binary, never printed.
[[gnu::used]] static const char* const build_marker = scenebench::build_info::BUILD_MARKER;

// The calendar clock's readings are whole seconds in a signed 64-bit integer
// (on 32-bit glibc systems, with _TIME_BITS=64, which the build sets).
static_assert(sizeof(std::time_t) == 8 && static_cast<std::time_t>(-1) < 0,
              "the calendar clock needs a 64-bit time_t");

const char* read_environment(const char* name) { return std::getenv(name); }

// Times run_passes with the calendar clock and reports the elapsed whole seconds
// and the total. Everything printed is formatted after the second reading, so the
// measured interval holds the passes, the thread team's start-up and the merge of
// the partial sums, and nothing else. Arguments are ignored. A team larger than
// the machine can start is refused before the run, in one line: it would
// fail, or crash, as its threads start.
int main() {
#if defined(SIGPIPE)
  // A pipe whose reader has gone must fail the write, not end the program: the
  // stream then skips the rest of the report and the exit status stays 0.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (const std::string problem = scenebench::team_beyond_thread_limit(read_environment);
      !problem.empty()) {
    std::cerr << "scenebench: " << problem << '\n';
    return scenebench::EXIT_BAD_OPENMP_ENVIRONMENT;
  }
  const std::time_t start = std::time(nullptr);
  const std::int32_t total = scenebench::run_passes();
  const std::time_t end = std::time(nullptr);

  scenebench::write_report(std::cout, std::difftime(end, start), total);
  return 0;
}
