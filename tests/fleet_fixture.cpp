// scenebench-mpi with a rank that misbehaves on request, for tests only (never
// installed): FLEET_FIXTURE_WRONG_RANK=R makes rank R's totals one too many,
// FLEET_FIXTURE_DIE_RANK=R kills rank R in the middle of its first round, and
// FLEET_FIXTURE_STOP_RANK=R hangs it there for good, as a hung node would be:
// it waits for signals and never returns, so that no SIGCONT can resume it
// (one under Slurm was seen to, once, with SIGSTOP).
#include <mpi.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "fleet/fleet.hpp"
#include "harness/passes.hpp"

namespace {

bool is_named_rank(const char* variable) {
  const char* value = std::getenv(variable);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return value && std::atoi(value) == rank;
}

std::int32_t run_or_misbehave() {
  if (is_named_rank("FLEET_FIXTURE_DIE_RANK")) std::raise(SIGKILL);
  if (is_named_rank("FLEET_FIXTURE_STOP_RANK")) {
    for (;;) ::pause();
  }
  const std::int32_t total = scenebench::run_passes();
  if (!is_named_rank("FLEET_FIXTURE_WRONG_RANK")) return total;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(total) + 1u);
}

}  // namespace

int main(int argc, char** argv) { return scenebench::fleet_main(argc, argv, run_or_misbehave); }
