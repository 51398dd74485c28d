/*
 * Prints a summary already made as text: medians, ratios and verdicts are read from it, not worked
 * out here. results[i] and summary.ranks[i] must describe the same rank, since one index serves
 * both. write_fleet_table goes from the table to the fleet's figures, the kinds, the job's parts
 * and then the verdicts, and wherever it names a group of ranks the text comes from
 * ranks_and_nodes.
 */
#include "fleet/fleet_table.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "fleet/hostlist.hpp"
#include "system/names.hpp"

namespace scenebench {

namespace {

// snprintf cuts at the buffer's end rather than writing past it. The rounding is for display:
// 1.096 at 2 decimals reads "1.10".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Text as wide as the column or wider comes back whole, so it pushes the rest of its row right.
// That early return also keeps the unsigned width - text.size() from wrapping round.
std::string padded(const std::string& text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Gives the ranks whose verdict picked accepts, and "" for none, which callers test to choose
// their wording. Without that case ranks_and_nodes would return " ()".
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
  // The total is looked at first: a rank with a wrong total shows neither SLOW nor OTHER BUILD in
  // this column.
  if (verdict.total_right) {
    const std::string timing = verdict.slow ? "SLOW" : "ok";
    if (verdict.other_build.empty()) return timing;
    // timed tells an allowed build from one left out: "ok, OTHER BUILD" against plain "OTHER
    // BUILD".
    return verdict.timed ? timing + ", OTHER BUILD" : "OTHER BUILD";
  }
  // With 100 known and totals of 100, 97 and 95 this gives "WRONG TOTAL 97". The bare words remain
  // where no listed total differs, as with an empty list.
  std::string text("WRONG TOTAL");
  for (const std::int32_t total : result.totals) {
    if (total != known_total) return text.append(1, ' ').append(std::to_string(total));
  }
  return text;
}

// The rank's row of the table.
void write_rank_row(std::ostream& out, const RankResult& r, const RankVerdict& v,
                    std::int32_t known_total, std::size_t host_width, std::size_t kernel_width) {
  // The fixed widths (4, 7, 10, 4, 15, 5) are those of the headings in write_fleet_table, so
  // change both together. kind is an index from 0 and prints from 1, as write_kinds numbers it.
  // SQUEEZED is added after whatever the verdict is, as in "ok, SQUEEZED".
  out << padded(std::to_string(r.rank), 4, true) << "  "
      << padded(printable(r.host), host_width, false) << "  "
      << padded(std::to_string(r.threads), 7, true) << "  "
      << padded(r.usable_processors > 0 ? std::to_string(r.usable_processors) : "-", 10, true)
      << "  " << padded(printable(r.kernel), kernel_width, false) << "  "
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
    out << "  kind " << k + 1 << ": " << printable(kind.description) << "\n    "
        << (kind.ranks.size() == 1 ? "rank " : "ranks ")
        << ranks_and_nodes(results, summary, kind.ranks) << ", " << kind.nodes.size()
        << (kind.nodes.size() == 1 ? " node" : " nodes");
    // The ratio is dereferenced on the strength of this test alone, so a summary must set the two
    // together.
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
  // Keeps the parts in the order of their first rank; the map alone would sort them by name.
  std::vector<std::string> names;
  std::map<std::string, std::vector<int>> ranks_of;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto& ranks = ranks_of[results[i].component];
    if (ranks.empty()) names.push_back(results[i].component);
    ranks.push_back(static_cast<int>(i));
  }
  // A single part without a name means the job was not split, so the section is left out.
  if (names.size() == 1 && names[0].empty()) return;
  out << "parts of the job:\n";
  for (const std::string& name : names) {
    out << "  " << (name.empty() ? "(not named)" : printable(name)) << ": "
        << ranks_and_nodes(results, summary, ranks_of[name]) << '\n';
  }
}

}  // namespace

// indices are positions in results; the rank numbers printed come from the results themselves.
// Ranks and nodes are sorted and stripped of repeats separately, so they do not pair up by
// position: ranks 4 and 5 on n2 and rank 6 on n1 read "4-6 (n[1-2])".
std::string ranks_and_nodes(const std::vector<RankResult>& results, const FleetSummary& summary,
                            const std::vector<int>& indices) {
  std::vector<int> ranks;
  std::vector<std::string> nodes;
  for (const int i : indices) {
    ranks.push_back(results[i].rank);
    nodes.push_back(printable(summary.ranks[i].node_name));
  }
  return ranks_on_hosts(std::move(ranks), std::move(nodes));
}

void write_fleet_table(std::ostream& out, const std::vector<RankResult>& results,
                       const FleetSummary& summary, std::int32_t known_total,
                       double slow_threshold_percent, TableRows rows) {
  // The first result's round count stands for the whole fleet here and in the choice of SLOW
  // wording below.
  const std::size_t rounds = results.empty() ? 0 : results.front().wall_seconds.size();
  out << "scenebench-mpi: " << results.size() << " rank(s), " << rounds
      << " round(s) each, after a barrier; known total " << known_total << "\n\n";

  // Under automatic, 32 ranks are all listed and 33 bring only the flagged ones.
  const bool only_flagged = rows == TableRows::flagged ||
                            (rows == TableRows::automatic && results.size() > LARGE_FLEET_RANKS);
  // The widths start at the lengths of "host" and "kernel", so a column is never narrower than its
  // heading. They grow only by rows that will be printed, so this loop and the printing loop must
  // skip the same ranks.
  std::size_t host_width = 4, kernel_width = 6, shown = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (only_flagged && !flagged(summary.ranks[i])) continue;
    host_width = std::max(host_width, printable(results[i].host).size());
    kernel_width = std::max(kernel_width, printable(results[i].kernel).size());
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
  // fastest and slowest are dereferenced under this test, so they must be set whenever the median
  // is.
  if (summary.median_wall_seconds) {
    out << "fleet: median " << fixed(*summary.median_wall_seconds, 3) << " s, fastest "
        << fixed(summary.ranks[*summary.fastest].median_wall_seconds, 3) << " s (rank "
        << results[*summary.fastest].rank << "), slowest "
        << fixed(summary.ranks[*summary.slowest].median_wall_seconds, 3) << " s (rank "
        << results[*summary.slowest].rank << ")\n";
  } else {
    out << "fleet: no rank printed the known total, so there is no timing to report\n";
  }
  // An empty list has no largest element to dereference. The spread is in seconds, so 0.0004
  // prints as "0.400 ms".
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
  // Too few rounds give no lower bound and so no SLOW, and "none" would read as a verdict. Four
  // rounds would reach only 1 - 1/16, or 93.75%, short of 95%.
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
  // Collects each distinct text once, in the order of the ranks. It is compared unaltered and goes
  // through printable only when written, so the match below finds the same ranks.
  for (const RankVerdict& v : summary.ranks) {
    if (!v.other_build.empty() &&
        std::find(differences.begin(), differences.end(), v.other_build) == differences.end()) {
      differences.push_back(v.other_build);
    }
  }
  // A rank with a wrong total is listed here too if its build differs, though its row leaves that
  // out.
  for (const std::string& difference : differences) {
    out << "OTHER BUILD on rank(s) "
        << rank_list(results, summary,
                     [&](const RankVerdict& v) { return v.other_build == difference; })
        << ": " << printable(difference)
        << (summary.allow_mixed_builds
                ? ": timed all the same (--allow-mixed)\n"
                : ": no timing; run the fleet's build there, or pass --allow-mixed to compare "
                  "it anyway\n");
  }
  for (const std::string& warning : summary.warnings) {
    out << "WARNING: " << printable(warning) << '\n';
  }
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
  // A verdict holds one squeeze, so a rank appears under one cause at most. A new Squeeze value
  // needs an entry in causes, or its rows would say SQUEEZED with no line to explain it.
  for (const auto& cause : causes) {
    const std::string ranks = rank_list(
        results, summary, [&](const RankVerdict& v) { return v.squeeze == cause.squeeze; });
    if (!ranks.empty()) {
      out << "SQUEEZED: " << cause.what << " on rank(s) " << ranks << ": " << cause.fix << '\n';
    }
  }
}

}  // namespace scenebench
