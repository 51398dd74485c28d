#pragma once

// scenebench-mpi: the benchmark's whole run on every rank of an MPI job at
// once, each rank timed on its own, gathered and judged on rank 0.

#include <cstdint>

#include "base/facts.hpp"

namespace scenebench {

// Its exit statuses are the programs' shared ones (base/facts.hpp), the same on
// every rank; what each means for it is in the facts (facts.json), and so in
// its --help.

// The whole program, with run standing for run_passes (a test fixture stands
// in its own). Calls MPI_Init and MPI_Finalize; returns the exit status.
int fleet_main(int argc, char** argv, std::int32_t (*run)());

}  // namespace scenebench
