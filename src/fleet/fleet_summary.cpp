#include "fleet/fleet_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "system/names.hpp"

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
  // Keyed by the name as text, so that names alike as text are told apart.
  for (const RankResult& r : results) {
    auto& nodes = nodes_of_host[as_utf8(r.host)];
    if (std::find(nodes.begin(), nodes.end(), node_of(r)) == nodes.end()) {
      nodes.push_back(node_of(r));
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string name = as_utf8(results[i].host);
    const auto& nodes = nodes_of_host[name];
    const auto number = std::find(nodes.begin(), nodes.end(), node_of(results[i])) - nodes.begin();
    summary.ranks[i].node_name =
        nodes.size() == 1 ? name : name + " (node " + std::to_string(number + 1) + ")";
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

bool flagged(const RankVerdict& v) {
  return v.slow || !v.total_right || !v.other_build.empty() || v.squeeze != Squeeze::none;
}

std::vector<NodeVerdict> node_verdicts(const std::vector<RankResult>& results,
                                       const FleetSummary& summary) {
  const auto flags_of = [&](std::size_t i) {
    const RankVerdict& v = summary.ranks[i];
    std::vector<std::string> flags;
    if (!v.total_right) flags.emplace_back("WRONG TOTAL");
    if (v.slow) flags.emplace_back("SLOW");
    if (!v.other_build.empty()) flags.emplace_back("OTHER BUILD");
    if (v.squeeze != Squeeze::none) flags.emplace_back("SQUEEZED");
    return flags;
  };
  const auto worse = [&](std::size_t a, std::size_t b) {  // whether a speaks rather than b
    const auto fa = flags_of(a), fb = flags_of(b);
    if (fa.size() != fb.size()) return fa.size() > fb.size();
    return summary.ranks[a].ratio_to_kind_median.value_or(0.0) >
           summary.ranks[b].ratio_to_kind_median.value_or(0.0);
  };
  std::vector<NodeVerdict> nodes;
  std::map<std::string, std::size_t> index_of;  // node name to its entry
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string& name = summary.ranks[i].node_name;
    const auto found = index_of.find(name);
    if (found == index_of.end()) {
      index_of[name] = nodes.size();
      nodes.push_back({name, static_cast<int>(i), flags_of(i)});
    } else if (worse(i, static_cast<std::size_t>(nodes[found->second].rank))) {
      nodes[found->second] = {name, static_cast<int>(i), flags_of(i)};
    }
  }
  return nodes;
}

}  // namespace scenebench
