#include "fleet/fleet_summary.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "info/json_string.hpp"

namespace scenebench {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0.0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

namespace {

// Each rank's squeeze: bound to fewer processors than its threads, on a host
// with fewer than its threads, or sharing its host (by name) with ranks whose
// threads together outnumber the host's processors.
void find_squeezes(const std::vector<RankResult>& results, std::vector<RankVerdict>& verdicts) {
  std::map<std::string, int> threads_on_host;
  for (const RankResult& r : results) threads_on_host[r.host] += r.threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RankResult& r = results[i];
    RankVerdict& v = verdicts[i];
    if (v.more_threads_than_processors) {
      const bool whole_host = r.host_processors > 0 && r.usable_processors >= r.host_processors;
      v.squeeze = whole_host ? Squeeze::host_too_small : Squeeze::bound_to_fewer;
    } else if (r.host_processors > 0 && threads_on_host[r.host] > r.host_processors) {
      v.squeeze = Squeeze::host_shared;
    }
  }
}

}  // namespace

FleetSummary summarize_fleet(const std::vector<RankResult>& results, std::int32_t known_total,
                             double slow_threshold_percent) {
  FleetSummary summary;
  std::vector<double> right_medians;
  for (const RankResult& result : results) {
    RankVerdict verdict;
    verdict.median_wall_seconds = median(result.wall_seconds);
    verdict.more_threads_than_processors =
        result.usable_processors > 0 && result.threads > result.usable_processors;
    verdict.total_right =
        !result.totals.empty() && std::all_of(result.totals.begin(), result.totals.end(),
                                              [&](std::int32_t t) { return t == known_total; });
    summary.ranks.push_back(verdict);
    if (!verdict.total_right) continue;
    right_medians.push_back(verdict.median_wall_seconds);
    const int index = static_cast<int>(summary.ranks.size()) - 1;
    const auto wall = [&](int k) { return summary.ranks[k].median_wall_seconds; };
    if (!summary.fastest || wall(index) < wall(*summary.fastest)) summary.fastest = index;
    if (!summary.slowest || wall(index) > wall(*summary.slowest)) summary.slowest = index;
  }
  find_squeezes(results, summary.ranks);
  summary.every_total_right = right_medians.size() == results.size() && !results.empty();
  if (right_medians.empty()) return summary;

  // A rank with a wrong total did other work than the prescribed: it is no
  // timing of the benchmark, so it neither sets the fleet's figures nor gets a
  // ratio to them.
  summary.median_wall_seconds = median(right_medians);
  for (RankVerdict& verdict : summary.ranks) {
    if (!verdict.total_right) continue;
    verdict.ratio_to_fleet_median = verdict.median_wall_seconds / *summary.median_wall_seconds;
    verdict.slow = *verdict.ratio_to_fleet_median > 1.0 + slow_threshold_percent / 100.0;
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
  std::string list;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!picked(summary.ranks[i])) continue;
    list +=
        (list.empty() ? "" : ", ") + std::to_string(results[i].rank) + " (" + results[i].host + ")";
  }
  return list;
}

// "ok", "SLOW", or "WRONG TOTAL" and the first wrong total.
std::string verdict_of(const RankResult& result, const RankVerdict& verdict,
                       std::int32_t known_total) {
  if (verdict.total_right) return verdict.slow ? "SLOW" : "ok";
  std::string text("WRONG TOTAL");
  for (const std::int32_t total : result.totals) {
    if (total != known_total) return text.append(1, ' ').append(std::to_string(total));
  }
  return text;
}

}  // namespace

void write_fleet_table(std::ostream& out, const std::vector<RankResult>& results,
                       const FleetSummary& summary, std::int32_t known_total,
                       double slow_threshold_percent) {
  const std::size_t rounds = results.empty() ? 0 : results.front().wall_seconds.size();
  out << "scenebench-mpi: " << results.size() << " rank(s), " << rounds
      << " round(s) each, after a barrier; known total " << known_total << "\n\n";

  std::size_t host_width = 4, kernel_width = 6;
  for (const RankResult& r : results) {
    host_width = std::max(host_width, r.host.size());
    kernel_width = std::max(kernel_width, r.kernel.size());
  }
  out << padded("rank", 4, true) << "  " << padded("host", host_width, false)
      << "  threads  processors  " << padded("kernel", kernel_width, false)
      << "  median wall (s)  ratio  verdict\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RankResult& r = results[i];
    const RankVerdict& v = summary.ranks[i];
    const std::string verdict = verdict_of(r, v, known_total);
    out << padded(std::to_string(r.rank), 4, true) << "  " << padded(r.host, host_width, false)
        << "  " << padded(std::to_string(r.threads), 7, true) << "  "
        << padded(r.usable_processors > 0 ? std::to_string(r.usable_processors) : "-", 10, true)
        << "  " << padded(r.kernel, kernel_width, false) << "  "
        << padded(fixed(v.median_wall_seconds, 3), 15, true) << "  "
        << padded(v.ratio_to_fleet_median ? fixed(*v.ratio_to_fleet_median, 2) : "-", 5, true)
        << "  " << verdict << (v.squeeze != Squeeze::none ? ", SQUEEZED" : "") << '\n';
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
  const std::string slow = rank_list(results, summary, [](const RankVerdict& v) { return v.slow; });
  out << "slower than the fleet median by more than " << fixed(slow_threshold_percent, 0)
      << "%: " << (slow.empty() ? "none" : slow) << '\n';
  const std::string wrong =
      rank_list(results, summary, [](const RankVerdict& v) { return !v.total_right; });
  if (wrong.empty()) {
    out << "every total is " << known_total << '\n';
  } else {
    out << "WRONG TOTAL (not " << known_total << ") on rank(s): " << wrong << '\n';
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
      {Squeeze::host_shared, "ranks sharing a host, with more OpenMP threads together than its processors",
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

const char* squeeze_name(Squeeze squeeze) {
  switch (squeeze) {
    case Squeeze::bound_to_fewer:
      return "\"bound_to_fewer_processors\"";
    case Squeeze::host_too_small:
      return "\"host_has_fewer_processors\"";
    case Squeeze::host_shared:
      return "\"ranks_share_the_host\"";
    case Squeeze::none:
      break;
  }
  return "null";
}

}  // namespace

void write_fleet_json(std::ostream& out, const std::vector<RankResult>& results,
                      const FleetSummary& summary, std::int32_t known_total,
                      double slow_threshold_percent) {
  const auto optional_number = [&](const std::optional<double>& value) {
    if (value) {
      out << fixed(*value, 6);
    } else {
      out << "null";
    }
  };
  const auto optional_rank = [&](const std::optional<int>& index) {
    if (index) {
      out << results[*index].rank;
    } else {
      out << "null";
    }
  };
  out << "{\n  \"schema\": \"scenebench-fleet-report/3\",\n";
  out << "  \"known_total\": " << known_total << ",\n";
  out << "  \"every_total_right\": " << (summary.every_total_right ? "true" : "false") << ",\n";
  out << "  \"slow_threshold_percent\": " << fixed(slow_threshold_percent, 6) << ",\n";
  out << "  \"fleet\": {\"median_wall_seconds\": ";
  optional_number(summary.median_wall_seconds);
  out << ", \"fastest_rank\": ";
  optional_rank(summary.fastest);
  out << ", \"slowest_rank\": ";
  optional_rank(summary.slowest);
  out << "},\n  \"ranks\": [";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RankResult& r = results[i];
    const RankVerdict& v = summary.ranks[i];
    out << (i ? ",\n" : "\n") << "    {\"rank\": " << r.rank << ", \"host\": ";
    write_json_string(out, r.host);
    out << ", \"threads\": " << r.threads << ", \"usable_processors\": ";
    if (r.usable_processors > 0) {
      out << r.usable_processors;
    } else {
      out << "null";
    }
    out << ", \"host_processors\": ";
    if (r.host_processors > 0) {
      out << r.host_processors;
    } else {
      out << "null";
    }
    out << ", \"more_threads_than_processors\": "
        << (v.more_threads_than_processors ? "true" : "false")
        << ", \"squeezed\": " << squeeze_name(v.squeeze) << ", \"kernel\": ";
    write_json_string(out, r.kernel);
    out << ", \"wall_seconds\": [";
    for (std::size_t k = 0; k < r.wall_seconds.size(); ++k) {
      out << (k ? ", " : "") << fixed(r.wall_seconds[k], 6);
    }
    out << "], \"totals\": [";
    for (std::size_t k = 0; k < r.totals.size(); ++k) out << (k ? ", " : "") << r.totals[k];
    out << "], \"median_wall_seconds\": " << fixed(v.median_wall_seconds, 6)
        << ", \"ratio_to_fleet_median\": ";
    optional_number(v.ratio_to_fleet_median);
    out << ", \"slow\": " << (v.slow ? "true" : "false")
        << ", \"total_right\": " << (v.total_right ? "true" : "false") << "}";
  }
  // The context of each host, from its first rank.
  out << "\n  ],\n  \"nodes\": {";
  std::set<std::string> seen;
  for (const RankResult& r : results) {
    if (!seen.insert(r.host).second) continue;
    out << (seen.size() > 1 ? ",\n" : "\n") << "    ";
    write_json_string(out, r.host);
    out << ": " << r.context_json;
  }
  out << "\n  }\n}\n";
}

}  // namespace scenebench
