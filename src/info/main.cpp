// scenebench-info: prints the context of this build on this machine (kernels,
// compiler and flags, OpenMP runtime, libraries, processor), one "key: value"
// per line, or with --json as one JSON object. It runs no pass.

#include <cstring>
#include <iostream>

#include "context.hpp"
#include "kernels.hpp"

int main(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else {
      std::cerr << "usage: scenebench-info [--json]\n";
      return 2;
    }
  }
  const auto context = scenebench::gather_context(scenebench::this_cpu_supports);
  if (json) {
    scenebench::write_context_json(std::cout, context);
  } else {
    scenebench::write_context_text(std::cout, context);
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
