#include "fleet/fleet_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "fleet/hostlist.hpp"
#include "info/json_writer.hpp"

namespace scenebench {

int median_lower_bound_rank(std::size_t n) {
  // The largest k with P(Binomial(n, 1/2) < k) <= 0.05: with that
  // probability at most, fewer than k values lie below the median.
  double below = 0.0;  // P(Binomial(n, 1/2) < k), for k = 0, 1, ...
  for (std::size_t k = 0; k < n; ++k) {
    const double term = std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) -
                                 std::lgamma(n - k + 1.0) - static_cast<double>(n) * std::log(2.0));
    if (below + term > 0.05) return static_cast<int>(k);
    below += term;
  }
  return static_cast<int>(n);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0.0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

namespace {

// The node a rank runs on: its host name, told apart by the node's boot id and
// network namespace from other nodes that share the name.
std::string node_of(const RankResult& r) { return r.host + '\n' + r.node; }

// Each rank's key among the nodes: its host name, or, where nodes share a
// name, the name with the node's number among them ("vm (node 2)"). A warning
// for each name that nodes share.
void name_nodes(const std::vector<RankResult>& results, FleetSummary& summary) {
  std::map<std::string, std::vector<std::string>> nodes_of_host;  // in order of first rank
  for (const RankResult& r : results) {
    auto& nodes = nodes_of_host[r.host];
    if (std::find(nodes.begin(), nodes.end(), node_of(r)) == nodes.end()) {
      nodes.push_back(node_of(r));
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& nodes = nodes_of_host[results[i].host];
    const auto number = std::find(nodes.begin(), nodes.end(), node_of(results[i])) - nodes.begin();
    summary.ranks[i].node_name =
        nodes.size() == 1 ? results[i].host
                          : results[i].host + " (node " + std::to_string(number + 1) + ")";
  }
  for (const auto& [host, nodes] : nodes_of_host) {
    if (nodes.size() < 2) continue;
    summary.warnings.push_back(std::to_string(nodes.size()) + " nodes share the host name " + host +
                               " (told apart by their boot ids and network namespaces); "
                               "give each node a name of its own");
  }
}

// Each rank's squeeze: bound to fewer processors than its threads, on a host
// with fewer than its threads, or sharing its node with ranks whose threads
// together outnumber the node's processors.
void find_squeezes(const std::vector<RankResult>& results, std::vector<RankVerdict>& verdicts) {
  std::map<std::string, int> threads_on_node;
  for (const RankResult& r : results) threads_on_node[node_of(r)] += r.threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RankResult& r = results[i];
    RankVerdict& v = verdicts[i];
    if (v.more_threads_than_processors) {
      const bool whole_host = r.host_processors > 0 && r.usable_processors >= r.host_processors;
      v.squeeze = whole_host ? Squeeze::host_too_small : Squeeze::bound_to_fewer;
    } else if (r.host_processors > 0 && threads_on_node[node_of(r)] > r.host_processors) {
      v.squeeze = Squeeze::host_shared;
    }
  }
}

// Each rank's difference from the fleet's build: the one most ranks run, rank
// 0's where two are as common. The fleet's build.
std::vector<std::string> find_other_builds(const std::vector<RankResult>& results,
                                           std::vector<RankVerdict>& verdicts) {
  std::vector<std::vector<std::string>> builds;
  std::map<std::vector<std::string>, int> count;
  for (const RankResult& r : results) ++count[builds.emplace_back(build_of(r))];
  std::vector<std::string> fleets;
  int most = 0;
  for (const std::vector<std::string>& build : builds) {  // in rank order: rank 0 wins a tie
    if (count[build] > most) {
      most = count[build];
      fleets = build;
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::vector<std::string>& build = builds[i];
    std::string differs;
    for (std::size_t k = 0; k < build.size(); ++k) {
      if (build[k] == fleets[k]) continue;
      differs += (differs.empty() ? "" : ", ") + std::string(BUILD_KEYS[k]) + " " +
                 (build[k].empty() ? "(none)" : build[k]) + " (the fleet's: " + fleets[k] + ")";
    }
    verdicts[i].other_build = differs;
  }
  return fleets;
}

// Per round whose start every rank reports, the latest start less the
// earliest; none without ranks.
std::vector<double> round_start_spreads(const std::vector<RankResult>& results) {
  std::vector<double> spreads;
  if (results.empty()) return spreads;
  std::size_t rounds = results[0].start_seconds.size();
  for (const RankResult& r : results) rounds = std::min(rounds, r.start_seconds.size());
  for (std::size_t k = 0; k < rounds; ++k) {
    const auto [earliest, latest] = std::minmax_element(
        results.begin(), results.end(), [k](const RankResult& a, const RankResult& b) {
          return a.start_seconds[k] < b.start_seconds[k];
        });
    spreads.push_back(latest->start_seconds[k] - earliest->start_seconds[k]);
  }
  return spreads;
}

// Per round, the median of that round's wall times across the timed ranks of
// a kind. Every round starts on one go-ahead, so over a rank's round times
// these divide out what slows the whole fleet in a round (the first round's
// warm-up, a host's neighbours, a busy shared file system), and what is left
// is the rank's own.
std::vector<double> round_medians(const std::vector<RankResult>& results,
                                  const std::vector<RankVerdict>& verdicts,
                                  const KindSummary& kind) {
  std::vector<std::vector<double>> rounds;
  for (const int j : kind.ranks) {
    if (!verdicts[j].timed) continue;
    const std::vector<double>& walls = results[j].wall_seconds;
    if (rounds.size() < walls.size()) rounds.resize(walls.size());
    for (std::size_t k = 0; k < walls.size(); ++k) rounds[k].push_back(walls[k]);
  }
  std::vector<double> medians;
  for (const std::vector<double>& round : rounds) medians.push_back(median(round));
  return medians;
}

// Each kind's ranks, nodes and components, in the order of their first ranks.
std::vector<KindSummary> group_kinds(const std::vector<RankResult>& results,
                                     std::vector<RankVerdict>& verdicts,
                                     const std::vector<std::string>& fleets_build) {
  std::vector<NodeKind> kinds;
  const std::vector<int> numbers = number_kinds(results, kinds);
  std::vector<KindSummary> summaries(kinds.size());
  std::vector<std::set<std::string>> nodes(kinds.size()), components(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    summaries[k].description = describe_kind(kinds[k], fleets_build);
    summaries[k].kind = std::move(kinds[k]);
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    KindSummary& kind = summaries[static_cast<std::size_t>(numbers[i])];
    verdicts[i].kind = numbers[i];
    kind.ranks.push_back(static_cast<int>(i));
    if (nodes[numbers[i]].insert(verdicts[i].node_name).second) {
      kind.nodes.push_back(verdicts[i].node_name);
    }
    const std::string& component = results[i].component;
    if (!component.empty() && components[numbers[i]].insert(component).second) {
      kind.components.push_back(component);
    }
  }
  return summaries;
}

// Round starts further apart than this share of the fleet's median run are
// warned of: the ranks then do not all run at once.
constexpr double START_SPREAD_WARNING_SHARE = 0.01;

}  // namespace

FleetSummary summarize_fleet(const std::vector<RankResult>& results, std::int32_t known_total,
                             double slow_threshold_percent, bool allow_mixed_builds) {
  FleetSummary summary;
  summary.allow_mixed_builds = allow_mixed_builds;
  for (const RankResult& result : results) {
    RankVerdict verdict;
    verdict.median_wall_seconds = median(result.wall_seconds);
    verdict.more_threads_than_processors =
        result.usable_processors > 0 && result.threads > result.usable_processors;
    verdict.total_right =
        !result.totals.empty() && std::all_of(result.totals.begin(), result.totals.end(),
                                              [&](std::int32_t t) { return t == known_total; });
    summary.ranks.push_back(verdict);
  }
  if (results.empty()) return summary;
  name_nodes(results, summary);
  find_squeezes(results, summary.ranks);
  const std::vector<std::string> fleets_build = find_other_builds(results, summary.ranks);
  summary.kinds = group_kinds(results, summary.ranks, fleets_build);
  summary.every_total_right = std::all_of(summary.ranks.begin(), summary.ranks.end(),
                                          [](auto& v) { return v.total_right; });
  summary.every_build_same = std::all_of(summary.ranks.begin(), summary.ranks.end(),
                                         [](auto& v) { return v.other_build.empty(); });

  // A rank with a wrong total did other work than the prescribed, and one of
  // another build other work than the fleet's: neither is a timing of the
  // fleet, so it neither sets the fleet's figures nor gets a ratio to them.
  std::vector<double> timed_medians;
  for (std::size_t i = 0; i < summary.ranks.size(); ++i) {
    RankVerdict& v = summary.ranks[i];
    v.timed = v.total_right && (v.other_build.empty() || allow_mixed_builds);
    if (!v.timed) continue;
    timed_medians.push_back(v.median_wall_seconds);
    const int index = static_cast<int>(i);
    const auto wall = [&](int k) { return summary.ranks[k].median_wall_seconds; };
    if (!summary.fastest || wall(index) < wall(*summary.fastest)) summary.fastest = index;
    if (!summary.slowest || wall(index) > wall(*summary.slowest)) summary.slowest = index;
  }
  summary.round_start_spread_seconds = round_start_spreads(results);
  if (timed_medians.empty()) return summary;
  summary.median_wall_seconds = median(timed_medians);
  const double spread = summary.round_start_spread_seconds.empty()
                            ? 0.0
                            : *std::max_element(summary.round_start_spread_seconds.begin(),
                                                summary.round_start_spread_seconds.end());
  if (spread > START_SPREAD_WARNING_SHARE * *summary.median_wall_seconds) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "the rounds did not start at once: ranks started up to %.3f ms apart, more than "
                  "%g%% of the median run (a slow link, or hosts whose clocks disagree); time "
                  "longer runs, or check the links and the clocks' synchronisation",
                  spread * 1e3, 100 * START_SPREAD_WARNING_SHARE);
    summary.warnings.push_back(line);
  }
  for (std::size_t i = 0; i < summary.ranks.size(); ++i) {
    RankVerdict& v = summary.ranks[i];
    if (v.timed) v.ratio_to_fleet_median = v.median_wall_seconds / *summary.median_wall_seconds;
  }
  std::optional<double> fastest_kind;
  for (KindSummary& kind : summary.kinds) {
    std::vector<double> kind_medians;
    for (const int i : kind.ranks) {
      if (summary.ranks[i].timed) kind_medians.push_back(summary.ranks[i].median_wall_seconds);
    }
    if (kind_medians.empty()) continue;
    kind.median_wall_seconds = median(kind_medians);
    if (!fastest_kind || *kind.median_wall_seconds < *fastest_kind) {
      fastest_kind = kind.median_wall_seconds;
    }
    kind.judged = kind_medians.size() >= 2;
    const std::vector<double> medians = round_medians(results, summary.ranks, kind);
    for (const int i : kind.ranks) {
      RankVerdict& v = summary.ranks[i];
      if (!v.timed) continue;
      v.ratio_to_kind_median = v.median_wall_seconds / *kind.median_wall_seconds;
      if (!kind.judged) continue;
      std::vector<double> ratios;  // each round's time over its kind's median of that round
      for (std::size_t k = 0; k < results[i].wall_seconds.size(); ++k) {
        ratios.push_back(results[i].wall_seconds[k] / medians[k]);
      }
      const int k = median_lower_bound_rank(ratios.size());
      if (k == 0) continue;
      std::sort(ratios.begin(), ratios.end());
      v.ratio_lower_bound = ratios[static_cast<std::size_t>(k) - 1];
      v.slow = *v.ratio_lower_bound > 1.0 + slow_threshold_percent / 100.0;
    }
  }
  for (KindSummary& kind : summary.kinds) {
    if (kind.median_wall_seconds)
      kind.ratio_to_fastest_kind = *kind.median_wall_seconds / *fastest_kind;
  }
  return summary;
}

namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string padded(const std::string& text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

template <class Picked>
std::string rank_list(const std::vector<RankResult>& results, const FleetSummary& summary,
                      Picked picked) {
  std::vector<int> indices;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (picked(summary.ranks[i])) indices.push_back(static_cast<int>(i));
  }
  return indices.empty() ? "" : ranks_and_nodes(results, summary, indices);
}

// "ok", "SLOW", "OTHER BUILD" (with "ok" or "SLOW" where mixed builds are
// allowed), or "WRONG TOTAL" and the first wrong total.
std::string verdict_of(const RankResult& result, const RankVerdict& verdict,
                       std::int32_t known_total) {
  if (verdict.total_right) {
    const std::string timing = verdict.slow ? "SLOW" : "ok";
    if (verdict.other_build.empty()) return timing;
    return verdict.timed ? timing + ", OTHER BUILD" : "OTHER BUILD";
  }
  std::string text("WRONG TOTAL");
  for (const std::int32_t total : result.totals) {
    if (total != known_total) return text.append(1, ' ').append(std::to_string(total));
  }
  return text;
}

// The rank's row of the table.
void write_rank_row(std::ostream& out, const RankResult& r, const RankVerdict& v,
                    std::int32_t known_total, std::size_t host_width, std::size_t kernel_width) {
  out << padded(std::to_string(r.rank), 4, true) << "  " << padded(r.host, host_width, false)
      << "  " << padded(std::to_string(r.threads), 7, true) << "  "
      << padded(r.usable_processors > 0 ? std::to_string(r.usable_processors) : "-", 10, true)
      << "  " << padded(r.kernel, kernel_width, false) << "  "
      << padded(std::to_string(v.kind + 1), 4, true) << "  "
      << padded(fixed(v.median_wall_seconds, 3), 15, true) << "  "
      << padded(v.ratio_to_kind_median ? fixed(*v.ratio_to_kind_median, 2) : "-", 5, true) << "  "
      << verdict_of(r, v, known_total) << (v.squeeze != Squeeze::none ? ", SQUEEZED" : "") << '\n';
}

// A line per kind: what it is, its ranks and nodes, its median against the
// fastest kind's, and whether its ranks were judged.
void write_kinds(std::ostream& out, const std::vector<RankResult>& results,
                 const FleetSummary& summary) {
  out << "kinds of node (each rank's ratio and verdict are against its own kind's):\n";
  for (std::size_t k = 0; k < summary.kinds.size(); ++k) {
    const KindSummary& kind = summary.kinds[k];
    out << "  kind " << k + 1 << ": " << kind.description << "\n    "
        << (kind.ranks.size() == 1 ? "rank " : "ranks ")
        << ranks_and_nodes(results, summary, kind.ranks) << ", " << kind.nodes.size()
        << (kind.nodes.size() == 1 ? " node" : " nodes");
    if (kind.median_wall_seconds) {
      out << ": median " << fixed(*kind.median_wall_seconds, 3) << " s, "
          << fixed(*kind.ratio_to_fastest_kind, 2) << " x the fastest kind";
      if (!kind.judged) out << "; alone in its kind: no verdict on its speed";
    } else {
      out << ": no timing";
    }
    out << '\n';
  }
}

// A line per part of the job, where it has several (a Slurm heterogeneous
// job, srun --multi-prog): each part's ranks and nodes.
void write_components(std::ostream& out, const std::vector<RankResult>& results,
                      const FleetSummary& summary) {
  std::vector<std::string> names;
  std::map<std::string, std::vector<int>> ranks_of;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto& ranks = ranks_of[results[i].component];
    if (ranks.empty()) names.push_back(results[i].component);
    ranks.push_back(static_cast<int>(i));
  }
  if (names.size() == 1 && names[0].empty()) return;
  out << "parts of the job:\n";
  for (const std::string& name : names) {
    out << "  " << (name.empty() ? "(not named)" : name) << ": "
        << ranks_and_nodes(results, summary, ranks_of[name]) << '\n';
  }
}

}  // namespace

bool flagged(const RankVerdict& v) {
  return v.slow || !v.total_right || !v.other_build.empty() || v.squeeze != Squeeze::none;
}

std::string ranks_and_nodes(const std::vector<RankResult>& results, const FleetSummary& summary,
                            const std::vector<int>& indices) {
  std::vector<int> ranks;
  std::vector<std::string> nodes;
  for (const int i : indices) {
    ranks.push_back(results[i].rank);
    nodes.push_back(summary.ranks[i].node_name);
  }
  return ranks_on_hosts(std::move(ranks), std::move(nodes));
}

void write_fleet_table(std::ostream& out, const std::vector<RankResult>& results,
                       const FleetSummary& summary, std::int32_t known_total,
                       double slow_threshold_percent, TableRows rows) {
  const std::size_t rounds = results.empty() ? 0 : results.front().wall_seconds.size();
  out << "scenebench-mpi: " << results.size() << " rank(s), " << rounds
      << " round(s) each, after a barrier; known total " << known_total << "\n\n";

  const bool only_flagged = rows == TableRows::flagged ||
                            (rows == TableRows::automatic && results.size() > LARGE_FLEET_RANKS);
  std::size_t host_width = 4, kernel_width = 6, shown = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (only_flagged && !flagged(summary.ranks[i])) continue;
    host_width = std::max(host_width, results[i].host.size());
    kernel_width = std::max(kernel_width, results[i].kernel.size());
    ++shown;
  }
  if (only_flagged) {
    out << "the flagged ranks (" << shown << " of " << results.size()
        << "); every kind below; --all-ranks lists every rank\n";
  }
  out << padded("rank", 4, true) << "  " << padded("host", host_width, false)
      << "  threads  processors  " << padded("kernel", kernel_width, false)
      << "  kind  median wall (s)  ratio  verdict\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (only_flagged && !flagged(summary.ranks[i])) continue;
    write_rank_row(out, results[i], summary.ranks[i], known_total, host_width, kernel_width);
  }
  out << '\n';
  if (summary.median_wall_seconds) {
    out << "fleet: median " << fixed(*summary.median_wall_seconds, 3) << " s, fastest "
        << fixed(summary.ranks[*summary.fastest].median_wall_seconds, 3) << " s (rank "
        << results[*summary.fastest].rank << "), slowest "
        << fixed(summary.ranks[*summary.slowest].median_wall_seconds, 3) << " s (rank "
        << results[*summary.slowest].rank << ")\n";
  } else {
    out << "fleet: no rank printed the known total, so there is no timing to report\n";
  }
  if (!summary.round_start_spread_seconds.empty()) {
    out << "round starts: at most "
        << fixed(1e3 * *std::max_element(summary.round_start_spread_seconds.begin(),
                                         summary.round_start_spread_seconds.end()),
                 3)
        << " ms apart (by the hosts' clocks)\n";
  }
  write_kinds(out, results, summary);
  write_components(out, results, summary);
  const std::string slow = rank_list(results, summary, [](const RankVerdict& v) { return v.slow; });
  out << "slower than their kind's median by more than " << fixed(slow_threshold_percent, 0) << "%";
  if (rounds < static_cast<std::size_t>(SLOW_VERDICT_ROUNDS)) {
    out << ": no verdict from fewer than " << SLOW_VERDICT_ROUNDS << " rounds (--repeat "
        << SLOW_VERDICT_ROUNDS << ")\n";
  } else {
    out << " with 95% confidence: " << (slow.empty() ? "none" : slow) << '\n';
  }
  const std::string wrong =
      rank_list(results, summary, [](const RankVerdict& v) { return !v.total_right; });
  if (wrong.empty()) {
    out << "every total is " << known_total << '\n';
  } else {
    out << "WRONG TOTAL (not " << known_total << ") on rank(s): " << wrong << '\n';
  }
  // One line per difference from the fleet's build, however many ranks have it.
  std::vector<std::string> differences;
  for (const RankVerdict& v : summary.ranks) {
    if (!v.other_build.empty() &&
        std::find(differences.begin(), differences.end(), v.other_build) == differences.end()) {
      differences.push_back(v.other_build);
    }
  }
  for (const std::string& difference : differences) {
    out << "OTHER BUILD on rank(s) "
        << rank_list(results, summary,
                     [&](const RankVerdict& v) { return v.other_build == difference; })
        << ": " << difference
        << (summary.allow_mixed_builds
                ? ": timed all the same (--allow-mixed)\n"
                : ": no timing; run the fleet's build there, or pass --allow-mixed to compare "
                  "it anyway\n");
  }
  for (const std::string& warning : summary.warnings) out << "WARNING: " << warning << '\n';
  // Each cause of a squeeze on a line of its own, with its own fix.
  const struct {
    Squeeze squeeze;
    const char* what;
    const char* fix;
  } causes[] = {
      {Squeeze::bound_to_fewer, "more OpenMP threads than processors",
       "the launcher bound each rank to fewer processors than its threads; give each rank its "
       "threads' processors (mpirun --bind-to none, or --map-by slot:PE=N; srun "
       "--cpus-per-task=N with OMP_NUM_THREADS=N)"},
      {Squeeze::host_too_small, "more OpenMP threads than the host has processors",
       "the host has fewer processors than the threads asked for; ask for no more "
       "(OMP_NUM_THREADS at most the host's processors), or run on hosts with more"},
      {Squeeze::host_shared,
       "ranks sharing a host, with more OpenMP threads together than its processors",
       "run one rank per host (srun --ntasks-per-node=1; mpirun --map-by ppr:1:node), or "
       "give each rank its share (OMP_NUM_THREADS = the host's processors / its ranks)"},
  };
  for (const auto& cause : causes) {
    const std::string ranks = rank_list(
        results, summary, [&](const RankVerdict& v) { return v.squeeze == cause.squeeze; });
    if (!ranks.empty()) {
      out << "SQUEEZED: " << cause.what << " on rank(s) " << ranks << ": " << cause.fix << '\n';
    }
  }
}

namespace {

std::optional<std::string> squeeze_name(Squeeze squeeze) {
  switch (squeeze) {
    case Squeeze::bound_to_fewer:
      return "bound_to_fewer_processors";
    case Squeeze::host_too_small:
      return "host_has_fewer_processors";
    case Squeeze::host_shared:
      return "ranks_share_the_host";
    case Squeeze::none:
      break;
  }
  return std::nullopt;
}

// The fleet's figures, in seconds and ratios, to the microsecond.
FixedDecimals figure(double value) { return {value, 6}; }
std::optional<FixedDecimals> figure(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  return figure(*value);
}
std::vector<FixedDecimals> figures(const std::vector<double>& values) {
  std::vector<FixedDecimals> fixed;
  for (const double value : values) fixed.push_back(figure(value));
  return fixed;
}

// A count that only a positive value gives: null where it is unknown (0).
std::optional<int> known_count(int count) {
  if (count <= 0) return std::nullopt;
  return count;
}

}  // namespace

void write_fleet_json(std::ostream& out, const std::vector<RankResult>& results,
                      const FleetSummary& summary, std::int32_t known_total,
                      double slow_threshold_percent) {
  const auto rank_of = [&](const std::optional<int>& index) -> std::optional<int> {
    if (!index) return std::nullopt;
    return results[*index].rank;
  };
  // Each top-level member on a line of its own.
  const auto line = [&](std::string_view key, const auto& value) {
    out << "  ";
    write_json_member(out, key, value);
    out << ",\n";
  };
  out << "{\n";
  line("schema", FLEET_REPORT_SCHEMA);
  line("known_total", static_cast<long long>(known_total));
  line("every_total_right", summary.every_total_right);
  line("every_build_same", summary.every_build_same);
  line("allow_mixed_builds", summary.allow_mixed_builds);
  line("round_start_spread_seconds", figures(summary.round_start_spread_seconds));
  line("warnings", summary.warnings);
  line("slow_threshold_percent", figure(slow_threshold_percent));
  out << "  \"fleet\": {";
  write_json_member(out, "median_wall_seconds", figure(summary.median_wall_seconds));
  out << ", ";
  write_json_member(out, "fastest_rank", rank_of(summary.fastest));
  out << ", ";
  write_json_member(out, "slowest_rank", rank_of(summary.slowest));
  out << "},\n  \"kinds\": [";
  for (std::size_t k = 0; k < summary.kinds.size(); ++k) {
    const KindSummary& kind = summary.kinds[k];
    std::vector<int> ranks;
    for (const int i : kind.ranks) ranks.push_back(results[i].rank);
    out << (k ? ",\n" : "\n") << "    {";
    write_json_member(out, "kind", static_cast<int>(k) + 1);
    const auto member = [&](std::string_view key, const auto& value) {
      out << ", ";
      write_json_member(out, key, value);
    };
    member("description", kind.description);
    member("processor", kind.kind.processor);
    member("usable_processors", known_count(kind.kind.usable_processors));
    member("threads", kind.kind.threads);
    member("kernel_release", kind.kind.kernel_release);
    member("ranks", number_ranges(ranks));
    member("rank_count", static_cast<int>(kind.ranks.size()));
    member("nodes", hostlist(kind.nodes));
    member("node_count", static_cast<int>(kind.nodes.size()));
    member("components", kind.components);
    member("median_wall_seconds", figure(kind.median_wall_seconds));
    member("ratio_to_fastest_kind", figure(kind.ratio_to_fastest_kind));
    member("judged", kind.judged);
    out << "}";
  }
  out << "\n  ],\n  \"ranks\": [";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RankResult& r = results[i];
    const RankVerdict& v = summary.ranks[i];
    out << (i ? ",\n" : "\n") << "    {";
    write_json_member(out, "rank", r.rank);
    const auto member = [&](std::string_view key, const auto& value) {
      out << ", ";
      write_json_member(out, key, value);
    };
    member("host", r.host);
    member("node", v.node_name);
    member("threads", r.threads);
    member("usable_processors", known_count(r.usable_processors));
    member("host_processors", known_count(r.host_processors));
    member("more_threads_than_processors", v.more_threads_than_processors);
    member("squeezed", squeeze_name(v.squeeze));
    member("kernel", r.kernel);
    member("build_id", r.build_id);
    member("compiler", r.compiler);
    member("openmp_runtime", r.openmp_runtime);
    member("other_build",
           v.other_build.empty() ? std::nullopt : std::optional<std::string>(v.other_build));
    member("wall_seconds", figures(r.wall_seconds));
    member("totals", r.totals);
    member("median_wall_seconds", figure(v.median_wall_seconds));
    member("ratio_to_fleet_median", figure(v.ratio_to_fleet_median));
    member("kind", v.kind + 1);
    member("ratio_to_kind_median", figure(v.ratio_to_kind_median));
    member("component",
           r.component.empty() ? std::nullopt : std::optional<std::string>(r.component));
    member("ratio_lower_bound", figure(v.ratio_lower_bound));
    member("slow", v.slow);
    member("total_right", v.total_right);
    out << "}";
  }
  // The context of each node, from its first rank, as the companion wrote it.
  out << "\n  ],\n  \"nodes\": {";
  std::set<std::string> seen;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!seen.insert(summary.ranks[i].node_name).second) continue;
    out << (seen.size() > 1 ? ",\n" : "\n") << "    ";
    write_json(out, summary.ranks[i].node_name);
    out << ": " << results[i].context_json;
  }
  out << "\n  }\n}\n";
}

}  // namespace scenebench
