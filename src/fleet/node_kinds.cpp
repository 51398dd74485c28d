/*
 * Sorts ranks into kinds of node and puts a kind into words. number_kinds passes each rank through
 * kind_of, which takes its build from build_of, and gives equal kinds one number. describe_kind
 * compares builds as whole lists, so the fleet's must be in build_of's order.
 */
#include "fleet/node_kinds.hpp"

#include <map>
#include <tuple>

namespace scenebench {

std::vector<std::string> build_of(const RankResult& r) {
  return {r.build_id, r.kernel, r.compiler, r.openmp_runtime};
}

NodeKind kind_of(const RankResult& r) {
  return {r.processor, r.usable_processors, r.threads, r.kernel_release, build_of(r)};
}

std::vector<int> number_kinds(const std::vector<RankResult>& results,
                              std::vector<NodeKind>& kinds) {
  // Looked up by a key, not by a search of the kinds: a fleet of many small
  // kinds costs no more per rank than one of a few.
  using Key = std::tuple<std::string, int, int, std::string, std::vector<std::string>>;
  std::map<Key, int> number;
  std::vector<int> numbers;
  numbers.reserve(results.size());
  for (const RankResult& r : results) {
    NodeKind kind = kind_of(r);
    // Holds every field of NodeKind, so two ranks share a number exactly when their kinds compare
    // equal.
    Key key{kind.processor, kind.usable_processors, kind.threads, kind.kernel_release, kind.build};
    // The size is taken before the push, so a new kind's number is its index: from empty kinds,
    // ranks of A, B, A get 0, 1, 0.
    const auto [at, added] = number.try_emplace(std::move(key), static_cast<int>(kinds.size()));
    if (added) kinds.push_back(std::move(kind));
    numbers.push_back(at->second);
  }
  return numbers;
}

std::string describe_kind(const NodeKind& kind, const std::vector<std::string>& fleets_build) {
  const auto count = [](int n, const char* what) {
    return n > 0 ? std::to_string(n) + " " + what + (n == 1 ? "" : "s")
                 : std::string(what) + "s unknown";
  };
  std::string text = kind.processor.empty() ? "processor unknown" : kind.processor;
  text += ", " + count(kind.usable_processors, "processor") + ", " + count(kind.threads, "thread");
  text +=
      ", " + (kind.kernel_release.empty() ? std::string("kernel unknown") : kind.kernel_release);
  if (kind.build != fleets_build) text += ", another build";
  return text;
}

}  // namespace scenebench
