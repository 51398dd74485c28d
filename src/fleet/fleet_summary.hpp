#pragma once

// What rank 0 makes of the fleet's results: each rank's median wall time, its
// ratio to the fleet's median, the ranks slower than a threshold, and the
// totals checked against the known one; and the table and JSON that say so.
// No MPI here: the gathering is fleet_run.cpp's.

#include <cstdint>
#include <optional>
#include <ostream>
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
};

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
  // The lower bound of a one-sided 95% interval for the median of the rank's
  // round ratios (each round's wall time over the median of that round's
  // across the timed ranks), from their order statistics; absent for a rank
  // that is no timing, or with fewer rounds than SLOW_VERDICT_ROUNDS.
  std::optional<double> ratio_lower_bound;
  // Slower than the fleet with confidence: the ratio's lower bound above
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

struct FleetSummary {
  std::vector<RankVerdict> ranks;  // in the order of the results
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

// The table, the fleet's figures and the verdicts, for people.
void write_fleet_table(std::ostream& out, const std::vector<RankResult>& results,
                       const FleetSummary& summary, std::int32_t known_total,
                       double slow_threshold_percent);

// The same as one JSON object, in the schema "scenebench-fleet-report/3".
void write_fleet_json(std::ostream& out, const std::vector<RankResult>& results,
                      const FleetSummary& summary, std::int32_t known_total,
                      double slow_threshold_percent);

}  // namespace scenebench
