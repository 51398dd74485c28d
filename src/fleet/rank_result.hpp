#pragma once

// What one rank of the fleet sends rank 0: its host, what it ran, and its
// rounds' times and totals.

#include <cstdint>
#include <string>
#include <vector>

namespace scenebench {

struct RankResult {
  int rank = 0;
  std::string host;
  int threads = 0;            // a parallel region's team
  int usable_processors = 0;  // those the rank may run on; 0 where unknown
  int host_processors = 0;    // those online on its host; 0 where unknown
  std::string kernel;
  std::vector<double> wall_seconds;  // one per round
  std::vector<std::int32_t> totals;  // one per round
  std::string context_json;          // the companion's context, as one JSON object
  // The node, told apart from others of the same host name: its boot id and
  // network namespace; "" where unknown, and then the host name alone.
  std::string node;
  // What ran, beside the kernel: every rank of a fleet should run one build.
  std::string build_id, compiler, openmp_runtime;
  // When each round started, in seconds since 1970 by the host's clock: the
  // ranks' starts are compared, as far as their hosts' clocks agree.
  std::vector<double> start_seconds;
  // What else makes ranks as fast as each other (node_kinds.hpp): the
  // processor's model and the operating system's kernel, from the context.
  std::string processor, kernel_release;
  // The part of the job the rank was started in: a Slurm heterogeneous job's
  // component, or a line of srun --multi-prog's file; "" in a job of one part.
  std::string component;
};

}  // namespace scenebench
