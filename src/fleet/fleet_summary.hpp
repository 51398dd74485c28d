#pragma once

// What rank 0 makes of the fleet's results, the summary that its table
// (fleet_table.hpp) and its JSON (fleet_json.hpp) say: each rank's median wall
// time, its ratio to its kind's median, the ranks slower than their kind by
// more than a threshold, and the totals checked against the known one. No MPI
// here: the gathering is fleet_run.cpp's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/node_kinds.hpp"
#include "fleet/rank_result.hpp"

namespace scenebench {

// Why a rank's team has fewer processors than threads, each with its own fix.
enum class Squeeze {
  none,
  bound_to_fewer,  // the launcher bound the rank to fewer processors than its threads
  host_too_small,  // the whole host has fewer processors than the threads asked for
  host_shared,     // ranks on one host have more threads together than it has processors
};

struct RankVerdict {
  double median_wall_seconds = 0.0;
  bool total_right = false;  // every round's total is the known one
  // Against the fleet's median, of the ranks whose totals are right; absent
  // where no rank's are.
  std::optional<double> ratio_to_fleet_median;
  int kind = 0;  // index into the summary's kinds
  // Against the median of the timed ranks of its kind; absent where it is no
  // timing.
  std::optional<double> ratio_to_kind_median;
  // The lower bound of a one-sided 95% interval for the median of the rank's
  // round ratios (each round's wall time over the median of that round's
  // across the timed ranks of its kind), from their order statistics; absent
  // for a rank that is no timing, with fewer rounds than SLOW_VERDICT_ROUNDS,
  // or alone in its kind.
  std::optional<double> ratio_lower_bound;
  // Slower than its kind with confidence: the ratio's lower bound above
  // 1 + slow_threshold_percent / 100. A noisy round or two does not trip it.
  bool slow = false;
  // The team outnumbers the processors it may use.
  bool more_threads_than_processors = false;
  Squeeze squeeze = Squeeze::none;  // SQUEEZED where not none
  // What differs from the fleet's build ("kernel scalar (the fleet's: avx2)");
  // "" for a rank of the fleet's build.
  std::string other_build;
  // Its rounds count in the fleet's figures: its total is right, and it runs
  // the fleet's build (or mixed builds were allowed).
  bool timed = false;
  std::string node_name;  // its key in the JSON's nodes: the host name, numbered where shared
};

// Ranks of one kind, and how fast the kind is.
struct KindSummary {
  NodeKind kind;
  std::string description;              // describe_kind's
  std::vector<int> ranks;               // indices into the results
  std::vector<std::string> nodes;       // node names, each once
  std::vector<std::string> components;  // the job's parts its ranks were started in, each once
  // Over its timed ranks; absent where it has none.
  std::optional<double> median_wall_seconds;
  std::optional<double> ratio_to_fastest_kind;
  // Its ranks are judged SLOW or not: it has two timed ranks or more (on two
  // nodes, or on one, where they can be unlike too). One rank cannot be slow
  // against itself.
  bool judged = false;
};

struct FleetSummary {
  std::vector<RankVerdict> ranks;  // in the order of the results
  std::vector<KindSummary> kinds;  // in the order of each kind's first rank
  // Over the ranks whose totals are right; absent where none are.
  std::optional<double> median_wall_seconds;
  std::optional<int> fastest;  // index into the results
  std::optional<int> slowest;
  bool every_total_right = false;
  bool every_build_same = false;      // every rank runs the build most ranks run
  bool allow_mixed_builds = false;    // ranks of another build are timed all the same
  std::vector<std::string> warnings;  // for people, and in the JSON
  // Per round, the latest rank's start less the earliest's.
  std::vector<double> round_start_spread_seconds;
};

double median(std::vector<double> values);

// The fewest rounds that bound a median from below with 95% confidence: the
// smallest of 5 round ratios lies below their median with probability 1 - 1/32.
inline constexpr int SLOW_VERDICT_ROUNDS = 5;

// The 1-based rank among n sorted values of the lower bound of a one-sided
// 95% interval for their median (distribution-free, from the binomial
// distribution); 0 where n is too small for one.
int median_lower_bound_rank(std::size_t n);

// allow_mixed_builds: ranks of another build than the fleet's are timed and
// compared all the same, marked; otherwise they are no timing.
FleetSummary summarize_fleet(const std::vector<RankResult>& results, std::int32_t known_total,
                             double slow_threshold_percent, bool allow_mixed_builds = false);

// A rank needs a reader's eye: SLOW, WRONG TOTAL, OTHER BUILD or SQUEEZED.
bool flagged(const RankVerdict& verdict);

// Each node's verdict, as the tools that act on nodes read it: the words of
// what is wrong with it ("SLOW", "WRONG TOTAL", "OTHER BUILD", "SQUEEZED"),
// empty where nothing is, and the rank that speaks for it: the one most
// wrong, then the slowest against its kind.
struct NodeVerdict {
  std::string node;  // its node name
  int rank = 0;      // index into the results
  std::vector<std::string> flags;
};
std::vector<NodeVerdict> node_verdicts(const std::vector<RankResult>& results,
                                       const FleetSummary& summary);

}  // namespace scenebench
