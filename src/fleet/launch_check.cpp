/*
 * Reads the launcher's environment variables through the lookup function passed in and turns them
 * into a task count, then into a one-line diagnosis where that count does not fit MPI.
 * announced_launch builds the record that launch_mismatch later holds against the world size.
 * started_without_pmi needs no such record and reads the environment itself. Both diagnoses return
 * an empty string when there is nothing to report.
 */
#include "fleet/launch_check.hpp"

#include <cstdlib>

namespace scenebench {

namespace {

// The whole text must be one decimal number from 0 to 100000000: "8" gives 8, while "8x" stops
// strtol at the x and gives nullopt. The upper bound also rejects strtol's overflow result and
// keeps the cast to int lossless.
std::optional<int> count_of(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 100000000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<AnnouncedLaunch> announced_launch(const char* (*getenv)(const char* name)) {
  struct Launcher {
    const char* size;
    const char* rank;
  };
  constexpr Launcher LAUNCHERS[] = {{"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_RANK"},
                                    {"PMI_SIZE", "PMI_RANK"},
                                    {"SLURM_STEP_NUM_TASKS", "SLURM_PROCID"}};
  for (const Launcher& launcher : LAUNCHERS) {
    const std::optional<int> tasks = count_of(getenv(launcher.size));
    // An unusable or zero count moves on to the next launcher, whereas an unusable rank only
    // leaves that field empty.
    if (!tasks || *tasks < 1) continue;
    return AnnouncedLaunch{launcher.size, *tasks, count_of(getenv(launcher.rank))};
  }
  return std::nullopt;
}

std::string launch_mismatch(const AnnouncedLaunch& launch, int world_size,
                            std::string_view mpi_library) {
  if (launch.tasks == world_size) return "";
  std::string cause;
  if (launch.variable == "OMPI_COMM_WORLD_SIZE") {
    cause = "Open MPI's launcher started a build for another MPI";
  } else if (launch.variable == "PMI_SIZE") {
    cause = "MPICH's launcher (or srun --mpi=pmi2) started a build for another MPI";
  } else {
    cause =
        "srun ran without the PMI plugin this MPI needs (--mpi=pmix for Open MPI, "
        "--mpi=pmi2 for MPICH), or a build for another MPI";
  }
  return "the launcher started " + std::to_string(launch.tasks) + " task(s) (" + launch.variable +
         "=" + std::to_string(launch.tasks) + "), but MPI sees " + std::to_string(world_size) +
         " rank(s): " + cause + "; this build uses " + std::string(mpi_library);
}

std::string started_without_pmi(const char* (*getenv)(const char* name)) {
  const std::optional<int> tasks = count_of(getenv("SLURM_STEP_NUM_TASKS"));
  if (!tasks || *tasks < 2) return "";
  // What each way of forming a world gives every task: Slurm's pmi2 and
  // MPICH's Hydra, PMIx, Open MPI's mpirun.
  for (const char* variable : {"PMI_RANK", "PMI_FD", "PMIX_RANK", "OMPI_COMM_WORLD_RANK"}) {
    // Presence alone counts here, even with an empty value.
    if (getenv(variable)) return "";
  }
  return "srun started " + std::to_string(*tasks) +
         " tasks (SLURM_STEP_NUM_TASKS) without a PMI plugin to join them into one MPI world: "
         "give srun --mpi=pmix for Open MPI, --mpi=pmi2 for MPICH";
}

}  // namespace scenebench
