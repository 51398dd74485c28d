#pragma once

// Kinds of node: what should make ranks as fast as each other. Ranks of one
// kind run the same build on the same processor model, with as many usable
// processors and threads, under the same operating system kernel; a fleet
// over two generations of node, or over two partitions, is compared within
// each kind, since its small nodes are slower by design.

#include <string>
#include <vector>

#include "fleet/rank_result.hpp"

namespace scenebench {

// What a rank ran: its build id, kernel, compiler and OpenMP runtime, in the
// order of BUILD_KEYS.
inline constexpr const char* BUILD_KEYS[] = {"build_id", "kernel", "compiler", "openmp_runtime"};
std::vector<std::string> build_of(const RankResult& result);

struct NodeKind {
  std::string processor;  // the model, as the context names it
  int usable_processors = 0;
  int threads = 0;
  std::string kernel_release;
  std::vector<std::string> build;
  bool operator==(const NodeKind&) const = default;
};

NodeKind kind_of(const RankResult& result);

// Each rank's kind, as an index into kinds, numbered in the order of each
// kind's first rank.
std::vector<int> number_kinds(const std::vector<RankResult>& results, std::vector<NodeKind>& kinds);

// "AMD EPYC 9R45, 2 processors, 2 threads, Linux 6.1.0-28-amd64", and ",
// another build" where its build is not the fleet's.
std::string describe_kind(const NodeKind& kind, const std::vector<std::string>& fleets_build);

}  // namespace scenebench
