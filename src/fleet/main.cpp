// scenebench-mpi: see fleet.hpp and the README's "Every node of a cluster".
#include "fleet/fleet.hpp"
#include "harness/passes.hpp"

int main(int argc, char** argv) {
  return scenebench::fleet_main(argc, argv, scenebench::run_passes);
}
