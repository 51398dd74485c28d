#pragma once

// scenebench-mpi: the benchmark's whole run on every rank of an MPI job at
// once, each rank timed on its own, gathered and judged on rank 0.

#include <cstdint>

#include "facts.hpp"

namespace scenebench {

// Exit statuses, the same on every rank: the programs' shared ones (facts.hpp).
inline constexpr int FLEET_EXIT_OK = EXIT_OK;
inline constexpr int FLEET_EXIT_FAILED = EXIT_FAILED;            // the JSON cannot be written
inline constexpr int FLEET_EXIT_USAGE = EXIT_USAGE;              // a bad argument
inline constexpr int FLEET_EXIT_WRONG_TOTAL = EXIT_WRONG_TOTAL;  // a rank's total is not KNOWN_TOTAL
inline constexpr int FLEET_EXIT_BAD_OPENMP_ENV = EXIT_BAD_OPENMP_ENVIRONMENT;
// The launcher started more tasks than MPI's world holds.
inline constexpr int FLEET_EXIT_LAUNCH_MISMATCH = EXIT_LAUNCH_MISMATCH;
inline constexpr int FLEET_EXIT_SILENT_RANK = EXIT_SILENT_RANK;  // a rank sent nothing in time

// The bound on every wait for another rank, in seconds, unless --timeout says
// otherwise: far beyond the spread of healthy ranks' runs.
inline constexpr double FLEET_DEFAULT_TIMEOUT_SECONDS = 600.0;

// The whole program, with run standing for run_passes (a test fixture stands
// in its own). Calls MPI_Init and MPI_Finalize; returns the exit status.
int fleet_main(int argc, char** argv, std::int32_t (*run)());

}  // namespace scenebench
