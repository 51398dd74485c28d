#pragma once

// The launch as the launcher announced it, to be held against MPI's own view:
// an MPI built for one implementation but started by another's launcher, or by
// srun without the PMI plugin it needs, runs every task as a world of one rank,
// and nothing else would tell.

#include <optional>
#include <string>
#include <string_view>

namespace scenebench {

struct AnnouncedLaunch {
  std::string variable;     // the variable that announced it
  int tasks = 0;            // the tasks the launcher started
  std::optional<int> rank;  // this task's number, where the same launcher gives it
};

// What the launcher set for the job's tasks, from the first of: Open MPI's
// mpirun (OMPI_COMM_WORLD_SIZE), MPICH's Hydra and srun --mpi=pmi2 (PMI_SIZE),
// srun under any plugin (SLURM_STEP_NUM_TASKS). The MPI launchers come first:
// under `salloc mpirun` the Slurm step is the launcher's daemons, not the
// ranks. nullopt for a process started by hand, or a malformed count.
std::optional<AnnouncedLaunch> announced_launch(const char* (*getenv)(const char* name));

// One line where the launcher started another number of tasks than MPI's
// world holds, naming both and the likely cause; "" where they agree.
// mpi_library is the implementation's own name for itself.
std::string launch_mismatch(const AnnouncedLaunch& launch, int world_size,
                            std::string_view mpi_library);

// One line where srun started more than one task but gave them no PMI to form
// one world by (its MpiDefault or --mpi is "none"), which Open MPI's MPI_Init
// cannot get past; "" otherwise. To be asked before MPI_Init.
std::string started_without_pmi(const char* (*getenv)(const char* name));

}  // namespace scenebench
