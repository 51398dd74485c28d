#pragma once

// scenebench-mpi: the benchmark's whole run on every rank of an MPI job at
// once, each rank timed on its own, gathered and judged on rank 0.

#include <cstdint>

#include "base/facts.hpp"

namespace scenebench {

// Its exit statuses are the programs' shared ones (base/facts.hpp), the same on
// every rank: EXIT_OK, EXIT_FAILED (the JSON cannot be written), EXIT_USAGE,
// EXIT_WRONG_TOTAL (a rank's total is not KNOWN_TOTAL),
// EXIT_BAD_OPENMP_ENVIRONMENT, EXIT_LAUNCH_MISMATCH (the launcher started more
// tasks than MPI's world holds), EXIT_SILENT_RANK (a rank sent nothing in time),
// EXIT_MIXED_BUILDS (ranks of another build than the fleet's).

// The whole program, with run standing for run_passes (a test fixture stands
// in its own). Calls MPI_Init and MPI_Finalize; returns the exit status.
int fleet_main(int argc, char** argv, std::int32_t (*run)());

}  // namespace scenebench
