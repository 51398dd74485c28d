/*
 * Streams the fleet's results and their summary to out as one JSON object, member by member, with
 * the commas and line breaks between members placed by hand. The results and summary.ranks run in
 * parallel: index i is the same rank in both. The kinds' ranks and the fastest and slowest rank
 * are such indices too, and are turned into rank numbers before they are written. Small helpers
 * turn an unknown figure into an empty optional, so that it is not written as a number. Kinds
 * count from 0 in the summary and from 1 in the report.
 */
#include "fleet/fleet_json.hpp"

#include <set>

#include "fleet/hostlist.hpp"
#include "info/json_writer.hpp"
#include "system/names.hpp"

namespace scenebench {

namespace {

// No default label, so that a compiler's switch warning can point at an enumerator added without a
// name here.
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
// Keeps a missing figure missing: written as 0.000000 it would read as a measured ratio.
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

// The summary must have been made from these same results in this order, since the indices are
// used without a bounds check. A failed write shows only in the state of out.
void write_fleet_json(std::ostream& out, const std::vector<RankResult>& results,
                      const FleetSummary& summary, std::int32_t known_total,
                      double slow_threshold_percent) {
  const auto rank_of = [&](const std::optional<int>& index) -> std::optional<int> {
    if (!index) return std::nullopt;
    return results[*index].rank;
  };
  // Each top-level member on a line of its own.
  const auto line = [&](std::string_view key, const auto& value) {
    // Ends in a comma, so it suits only members that another one follows, as "fleet" follows the
    // last of these.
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
    // The separator goes before every element but the first, so no comma trails. With no kinds at
    // all the brackets still close into a valid empty array.
    out << (k ? ",\n" : "\n") << "    {";
    // This number is what a rank's own "kind" below refers to: v.kind 0 is written as 1 there, and
    // kinds[0] as 1 here.
    write_json_member(out, "kind", static_cast<int>(k) + 1);
    // Puts its comma first, so the object's first member has to be written without it, as "kind"
    // is above.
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
    // Written only where the name's bytes are not valid UTF-8, which JSON text cannot carry as
    // they are; a reader has to take this member as optional.
    if (!is_utf8(r.host)) member("host_hex", hex_of(r.host));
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
    // An empty string in the verdict means the fleet's own build, and is passed on as no value
    // rather than as "".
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
  // Ranks that share a node are skipped after the first in the results' order, as a key may appear
  // only once in the object.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!seen.insert(summary.ranks[i].node_name).second) continue;
    // The size counts the node just inserted: 1 for the first, which gets no comma, and 2 or more
    // after it. The index i would not do, since it also counts skipped ranks.
    out << (seen.size() > 1 ? ",\n" : "\n") << "    ";
    write_json(out, summary.ranks[i].node_name);
    // Copied in verbatim, neither quoted nor checked, so it has to be one complete JSON value
    // already.
    out << ": " << results[i].context_json;
  }
  out << "\n  }\n}\n";
}

}  // namespace scenebench
