// What rank 0 of a large fleet spends on its results: the ranks' messages
// read, the summary, the table and the JSON, timed over synthetic ranks of
// every size asked for, each in a process of its own so that its peak memory
// is its own. Past a few hundred ranks no machine here can run the fleet
// itself; what rank 0 does with the messages is the same code.
//
//   fleet_at_scale [RANKS]...   (default 64 512 4096 32768)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/fleet_json.hpp"
#include "fleet/fleet_summary.hpp"
#include "fleet/fleet_table.hpp"
#include "fleet/rank_message.hpp"

namespace {

using namespace scenebench;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t KNOWN = 1813065000;
constexpr int ROUNDS = 5;

// A rank as a node of a partition of two generations would send it: every
// 16th node of the older kind, one node in a thousand slow, a context of the
// size the companion writes (about 1 KB).
RankResult synthetic_rank(int rank) {
  RankResult r;
  r.rank = rank;
  char host[32];
  std::snprintf(host, sizeof host, "cn%05d", rank + 1);
  r.host = host;
  const bool older = rank % 16 == 15;
  r.threads = r.usable_processors = older ? 64 : 128;
  r.host_processors = r.usable_processors;
  r.kernel = "avx512";
  r.build_id = "0123456789abcdef";
  r.compiler = "GCC 12.2.0";
  r.openmp_runtime = "GNU libgomp";
  r.processor = older ? "AMD EPYC 7763 64-Core Processor" : "AMD EPYC 9754 128-Core Processor";
  r.kernel_release = "Linux 6.1.0-28-amd64";
  r.node = "4c1f0e6a-1d2b-4f5e-9a8b-7c6d5e4f3a2b net:[4026531840]";
  const double base = (older ? 2.0 : 1.0) * (rank % 1000 == 500 ? 1.3 : 1.0);
  for (int k = 0; k < ROUNDS; ++k) {
    r.wall_seconds.push_back(base * (1.0 + 0.001 * ((rank * 7 + k * 13) % 11)));
    r.totals.push_back(KNOWN);
    r.start_seconds.push_back(1767312000.0 + 2.5 * k + 1e-6 * (rank % 97));
  }
  std::string context = "{\"version\": \"1.0.0\", \"host_name\": \"" + r.host + "\"";
  while (context.size() < 1000)
    context += ", \"key" + std::to_string(context.size()) + "\": \"value\"";
  r.context_json = context + "}";
  return r;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One size, in this process: a line of the table.
void measure(int ranks) {
  std::vector<std::string> messages;
  std::size_t message_bytes = 0;
  for (int rank = 0; rank < ranks; ++rank) {
    messages.push_back(encode_rank_result(synthetic_rank(rank)));
    message_bytes += messages.back().size();
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);

  auto start = Clock::now();
  std::vector<RankResult> results;
  results.reserve(messages.size());
  for (int rank = 0; rank < ranks; ++rank) {
    results.push_back(*decode_rank_result(messages[static_cast<std::size_t>(rank)], rank));
  }
  const double read = seconds_since(start);
  start = Clock::now();
  const FleetSummary summary = summarize_fleet(results, KNOWN, 10.0);
  const double summarized = seconds_since(start);
  start = Clock::now();
  std::ostringstream table;
  write_fleet_table(table, results, summary, KNOWN, 10.0);
  const double tabled = seconds_since(start);
  start = Clock::now();
  std::ostringstream json;
  write_fleet_json(json, results, summary, KNOWN, 10.0);
  const double written = seconds_since(start);

  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const std::string table_text = table.str();
  int slow = 0;
  for (const RankVerdict& v : summary.ranks) slow += v.slow;
  const double total = read + summarized + tabled + written;
  std::printf(
      "| %6d | %7.1f | %8.4f | %8.4f | %8.4f | %8.4f | %7.1f | %8.1f | %5.1f | %4zu | %4d |\n",
      ranks, message_bytes / 1e6, read, summarized, tabled, written, json.str().size() / 1e6,
      (after.ru_maxrss - before.ru_maxrss) / 1e3, 1e6 * total / ranks,
      static_cast<std::size_t>(std::count(table_text.begin(), table_text.end(), '\n')), slow);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {64, 512, 4096, 32768};
  std::printf(
      "|  ranks | messages (MB) | read (s) | summary (s) | table (s) | JSON (s) | JSON (MB) | "
      "memory (MB) | us per rank | table lines | SLOW |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  for (const int ranks : sizes) {
    if (ranks < 1) {
      std::fprintf(stderr, "fleet_at_scale: %d is no number of ranks\n", ranks);
      return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
      measure(ranks);
      std::fflush(stdout);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
