// scenebench-mpi: see fleet.hpp and docs/cluster.md.
#include "fleet/fleet.hpp"
#include "harness/passes.hpp"

int main(int argc, char** argv) {
  return scenebench::fleet_main(argc, argv, scenebench::run_passes);
}
