/*
 * Builds one JUnit test case per node from node_verdicts, which names for each node the rank whose
 * figures stand for it. The cases are collected in a string first, because the opening tags carry
 * the counts of failures and skips, known only after the last node. Names, flags and descriptions
 * pass through xml() on their way into the markup.
 */
#include "fleet/fleet_junit.hpp"

#include <cstdio>
#include <string>

#include "system/names.hpp"

namespace scenebench {

namespace {

// text in an XML attribute or element: valid UTF-8, the characters XML 1.0
// cannot hold (controls but tab, newline and return) as U+FFFD, and the
// markup's own characters escaped.
std::string xml(std::string_view text) {
  std::string escaped;
  for (const char c : as_utf8(text)) {
    // The bytes of a multibyte UTF-8 character are 0x80 and above. Where char is signed they would
    // be negative and pass for controls in the test against 0x20, hence the unsigned copy.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else if (c == '"') {
      escaped += "&quot;";
    } else if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      escaped += "\xEF\xBF\xBD";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// A value in fixed notation, never in exponents: fixed(1.23456, 2) gives "1.23".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What is wrong with the node, in figures, one clause a verdict.
std::string why(const RankResult& r, const RankVerdict& v, std::int32_t known_total,
                double slow_threshold_percent) {
  std::string said;
  const auto add = [&](const std::string& clause) { said += (said.empty() ? "" : "; ") + clause; };
  if (!v.total_right) {
    // Only the first wrong total is quoted, however many rounds went wrong: with 100 known and
    // totals of 100, 99 and 98, the clause is "WRONG TOTAL 99 (not 100)".
    for (const std::int32_t total : r.totals) {
      if (total != known_total) {
        add("WRONG TOTAL " + std::to_string(total) + " (not " + std::to_string(known_total) + ")");
        break;
      }
    }
  }
  if (v.slow) {
    // The ratio and its bound are optional, so value_or keeps an absent one from being
    // dereferenced.
    add("SLOW " + fixed(v.ratio_to_kind_median.value_or(0.0), 2) + "x its kind's median (95% " +
        "lower bound " + fixed(v.ratio_lower_bound.value_or(0.0), 2) + ", threshold " +
        fixed(slow_threshold_percent, 0) + "%)");
  }
  if (!v.other_build.empty()) add("OTHER BUILD: " + v.other_build);
  if (v.squeeze != Squeeze::none) {
    add("SQUEEZED: " + std::to_string(r.threads) + " threads on " +
        std::to_string(r.usable_processors) + " usable processors");
  }
  return said;
}

}  // namespace

void write_fleet_junit(std::ostream& out, const std::vector<RankResult>& results,
                       const FleetSummary& summary, std::int32_t known_total,
                       double slow_threshold_percent) {
  const std::vector<NodeVerdict> nodes = node_verdicts(results, summary);
  int failures = 0, skipped = 0;
  std::string cases;
  double seconds = 0.0;
  for (const NodeVerdict& node : nodes) {
    // node.rank is used as a position in the results and in summary.ranks, while the text below
    // prints r.rank.
    const RankResult& r = results[static_cast<std::size_t>(node.rank)];
    const RankVerdict& v = summary.ranks[static_cast<std::size_t>(node.rank)];
    const KindSummary& kind = summary.kinds[static_cast<std::size_t>(v.kind)];
    // Adds one rank's median per node, so the suite's time is neither the job's wall time nor a
    // sum over all ranks.
    seconds += v.median_wall_seconds;
    cases += "    <testcase classname=\"scenebench-mpi.kind" + std::to_string(v.kind + 1) +
             "\" name=\"" + xml(node.node) + "\" time=\"" + fixed(v.median_wall_seconds, 6) + "\">";
    // Flags are looked at before the missing speed verdict, so a node counts as failed or skipped
    // but not both: one alone in its kind with a wrong total is a failure.
    if (!node.flags.empty()) {
      ++failures;
      // The type attribute has room for the first flag alone; the message gives a clause for each
      // verdict.
      cases += "\n      <failure type=\"" + xml(node.flags.front()) + "\" message=\"" +
               xml(why(r, v, known_total, slow_threshold_percent)) + "\">rank " +
               std::to_string(r.rank) + ", kind " + std::to_string(v.kind + 1) + ": " +
               xml(kind.description) + "</failure>\n    ";
    } else if (!v.ratio_lower_bound) {
      ++skipped;
      cases += "\n      <skipped message=\"" +
               std::string(kind.judged ? "too few rounds for a verdict on its speed"
                                       : "alone in its kind: no verdict on its speed") +
               "\"/>\n    ";
    }
    cases += "</testcase>\n";
  }
  // The same counts serve both opening tags, as the document holds a single suite.
  const std::string counts = " tests=\"" + std::to_string(nodes.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" + fixed(seconds, 6) + "\"";
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites name=\"scenebench-mpi\"" << counts << ">\n"
      << "  <testsuite name=\"scenebench-mpi: every node against its kind\"" << counts << ">\n"
      << cases << "  </testsuite>\n</testsuites>\n";
}

}  // namespace scenebench
