#pragma once

// The part of the job a rank was started in, where the job has several: a
// Slurm heterogeneous job's component (srun A : B), or a program of an MPMD
// launch (mpirun -n 2 A : -n 2 B). Parts are often different kinds of node,
// and a reader of the fleet's table wants to know which was which.

#include <string>

namespace scenebench {

// "component K" for a task of a Slurm heterogeneous job, found by its node
// among each component's nodes (SLURM_JOB_NODELIST_HET_GROUP_K, or the older
// SLURM_JOB_NODELIST_PACK_GROUP_K; Slurm tells a task no component of its
// own); "" otherwise. node is the task's node as Slurm names it.
std::string slurm_component(const char* (*getenv)(const char* name), const std::string& node);

}  // namespace scenebench
