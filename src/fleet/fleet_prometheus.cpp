/*
 * Writes the fleet as gauges in Prometheus' text format, one metric after another, because the
 * format wants a metric's samples together under its HELP and TYPE lines. That is why the nodes
 * are walked again for each metric. node_verdicts gives the nodes, and each one's rank is the
 * index in summary.ranks of the figures that stand for it.
 */
#include "fleet/fleet_prometheus.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "system/names.hpp"

namespace scenebench {

namespace {

// A label's value in the exposition format: valid UTF-8, a backslash, a
// double quote and a newline escaped.
std::string label(std::string_view text) {
  // A single pass over the text, so a backslash added before a quote is not itself escaped again.
  std::string escaped;
  for (const char c : as_utf8(text)) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Nine significant digits without trailing zeros: 1.0 is written as "1".
std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

void header(std::ostream& out, const char* name, const char* help) {
  out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

// The verdicts a node's gauge is labelled with, and the flag each stands for.
constexpr std::pair<const char*, const char*> VERDICTS[] = {
    {"slow", "SLOW"},
    {"wrong_total", "WRONG TOTAL"},
    {"other_build", "OTHER BUILD"},
    {"squeezed", "SQUEEZED"},
};

}  // namespace

void write_fleet_prometheus(std::ostream& out, const std::vector<RankResult>& results,
                            const FleetSummary& summary) {
  const std::vector<NodeVerdict> nodes = node_verdicts(results, summary);
  const auto labels = [&](const NodeVerdict& node) {
    const RankVerdict& v = summary.ranks[static_cast<std::size_t>(node.rank)];
    return "node=\"" + label(node.node) + "\",kind=\"" + std::to_string(v.kind + 1) + "\"";
  };
  // The pointer to member lets one loop write either of the optional figures.
  const auto figure = [&](const char* name, const char* help,
                          std::optional<double> RankVerdict::*member) {
    header(out, name, help);
    for (const NodeVerdict& node : nodes) {
      const auto& value = summary.ranks[static_cast<std::size_t>(node.rank)].*member;
      // A node without the figure gets no sample, since a 0 would read as a measured ratio.
      if (value) out << name << '{' << labels(node) << "} " << number(*value) << '\n';
    }
  };
  figure("scenebench_node_ratio_to_kind",
         "The node's median wall time over its kind's median, in the newest fleet.",
         &RankVerdict::ratio_to_kind_median);
  figure("scenebench_node_ratio_lower_bound",
         "The 95% lower bound of that ratio, from the node's rounds.",
         &RankVerdict::ratio_lower_bound);
  header(out, "scenebench_node_median_wall_seconds", "The node's median wall time, seconds.");
  for (const NodeVerdict& node : nodes) {
    out << "scenebench_node_median_wall_seconds{" << labels(node) << "} "
        << number(summary.ranks[static_cast<std::size_t>(node.rank)].median_wall_seconds) << '\n';
  }
  header(out, "scenebench_node_verdict",
         "1 for each verdict the node has in the newest fleet (ok where it has none), 0 for "
         "the others.");
  for (const NodeVerdict& node : nodes) {
    out << "scenebench_node_verdict{" << labels(node) << ",verdict=\"ok\"} "
        << (node.flags.empty() ? 1 : 0) << '\n';
    // Zeros are written too, so each node has all its verdict series in every fleet. One that is
    // only SLOW gets slow 1 and the rest 0, ok included. The flag texts in VERDICTS must match
    // those of node_verdicts exactly, or a flagged node shows no verdict at 1.
    for (const auto& [verdict, flag] : VERDICTS) {
      const bool has = std::find(node.flags.begin(), node.flags.end(), flag) != node.flags.end();
      out << "scenebench_node_verdict{" << labels(node) << ",verdict=\"" << verdict << "\"} "
          << (has ? 1 : 0) << '\n';
    }
  }
  // Finds the earliest first start among the ranks, with 0.0 standing for none found yet; it stays
  // 0 where no rank has a start time.
  double started = 0.0;
  for (const RankResult& r : results) {
    if (!r.start_seconds.empty() && (started == 0.0 || r.start_seconds.front() < started)) {
      started = r.start_seconds.front();
    }
  }
  header(out, "scenebench_fleet_timestamp_seconds",
         "When the newest fleet started, seconds since 1970 (its first rank's clock).");
  char when[40];
  // Not number(): its nine digits would turn 1700000000.5 into 1.7e+09, while this keeps the
  // milliseconds.
  std::snprintf(when, sizeof when, "%.3f", started);
  out << "scenebench_fleet_timestamp_seconds " << when << '\n';
  header(out, "scenebench_fleet_nodes", "The nodes of the newest fleet.");
  out << "scenebench_fleet_nodes " << nodes.size() << '\n';
}

}  // namespace scenebench
