#pragma once

// scenebench-mpi: the benchmark's whole run on every rank of an MPI job at
// once, each rank timed on its own, gathered and judged on rank 0.

#include <cstdint>

namespace scenebench {

// Exit statuses, the same on every rank.
inline constexpr int FLEET_EXIT_OK = 0;
inline constexpr int FLEET_EXIT_FAILED = 1;       // the JSON cannot be written
inline constexpr int FLEET_EXIT_USAGE = 2;        // a bad argument
inline constexpr int FLEET_EXIT_WRONG_TOTAL = 3;  // some rank's total is not KNOWN_TOTAL
inline constexpr int FLEET_EXIT_BAD_OPENMP_ENV =
    4;  // OMP_NUM_THREADS or OMP_THREAD_LIMIT malformed
inline constexpr int FLEET_EXIT_LAUNCH_MISMATCH =
    5;  // the launcher started more tasks than MPI's world holds
inline constexpr int FLEET_EXIT_SILENT_RANK = 6;  // a rank sent nothing within --timeout

// The bound on every wait for another rank, in seconds, unless --timeout says
// otherwise: far beyond the spread of healthy ranks' runs.
inline constexpr double FLEET_DEFAULT_TIMEOUT_SECONDS = 600.0;

// The whole program, with run standing for run_passes (a test fixture stands
// in its own). Calls MPI_Init and MPI_Finalize; returns the exit status.
int fleet_main(int argc, char** argv, std::int32_t (*run)());

}  // namespace scenebench
