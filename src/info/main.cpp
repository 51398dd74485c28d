// scenebench-info: prints the context of this build on this machine (kernels,
// compiler and flags, OpenMP runtime, libraries, processor), one "key: value"
// per line, or with --json as one JSON object. It runs no pass. Its exit
// statuses are the shared ones, their meanings in its --help from the facts.
// OMP_NUM_THREADS and OMP_THREAD_LIMIT are checked before the OpenMP library
// is called, since LLVM's libomp may abort on them, and then the team they
// ask for against what the machine can start.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "base/facts.hpp"
#include "build_info.hpp"
#include "info/context.hpp"
#include "info/context_format.hpp"
#include "info/exit_status_help.hpp"
#include "info/openmp_environment.hpp"

namespace {

using scenebench::EXIT_BAD_OPENMP_ENVIRONMENT;
using scenebench::EXIT_FAILED;
using scenebench::EXIT_USAGE;

const char* read_environment(const char* name) { return std::getenv(name); }

constexpr char USAGE[] =
    "Usage: scenebench-info [--json]\n"
    "Prints the context of this scenebench build on this machine: kernels, compiler\n"
    "and flags, OpenMP runtime, libraries, processor. Runs no pass.\n"
    "\n"
    "  --json     one JSON object instead of one \"key: value\" per line\n"
    "  --help     this text\n"
    "  --version  the version and build id\n"
    "\n";

// Flushes standard output; reports a failed write in one line.
int finish_output() {
  errno = 0;
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0) return 0;
  std::cerr << "scenebench-info: write error"
            << (errno ? std::string(": ") + std::strerror(errno) : "") << '\n';
  return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGPIPE)
  // A pipe whose reader has gone is a failed write, said in one line with
  // its status, not the end of the program by a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--help") {
      std::cout << USAGE << scenebench::exit_status_help("scenebench-info");
      return finish_output();
    } else if (arg == "--version") {
      std::cout << "scenebench-info " << scenebench::build_info::VERSION << " (build "
                << scenebench::build_info::BUILD_ID << ")\n";
      return finish_output();
    } else {
      std::cerr << "scenebench-info: unrecognized argument '" << arg << "'\n"
                << "Try 'scenebench-info --help' for more information.\n";
      return EXIT_USAGE;
    }
  }
  if (const std::string problem = scenebench::openmp_start_problem(read_environment);
      !problem.empty()) {
    std::cerr << "scenebench-info: " << problem << '\n';
    return EXIT_BAD_OPENMP_ENVIRONMENT;
  }
  try {
    const auto context = scenebench::gather_context();
    if (json) {
      scenebench::write_context_json(std::cout, context);
    } else {
      scenebench::write_context_text(std::cout, context);
    }
  } catch (const std::exception& error) {
    // Whatever the machine answers, the companion says so in one line.
    std::cerr << "scenebench-info: " << error.what() << '\n';
    return EXIT_FAILED;
  }
  return finish_output();
}
