#include "fleet/rank_message.hpp"

#include <cstdio>
#include <sstream>

namespace scenebench {

// Lines: the host; the kernel; the node, the build id, the compiler, the
// OpenMP runtime, the processor, the kernel release and the job's part; threads, usable and host
// processors, and rounds; the wall seconds; the totals; the rounds' starts; then the context, to
// the end.
std::string encode_rank_result(const RankResult& result) {
  std::ostringstream out;
  out << result.host << '\n' << result.kernel << '\n';
  for (const std::string* line :
       {&result.node, &result.build_id, &result.compiler, &result.openmp_runtime, &result.processor,
        &result.kernel_release, &result.component}) {
    out << *line << '\n';
  }
  out << result.threads << ' ' << result.usable_processors << ' ' << result.host_processors << ' '
      << result.wall_seconds.size() << '\n';
  for (const double wall : result.wall_seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g ", wall);
    out << text;
  }
  out << '\n';
  for (const std::int32_t total : result.totals) out << total << ' ';
  out << '\n';
  for (const double start : result.start_seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g ", start);
    out << text;
  }
  out << '\n' << result.context_json;
  return out.str();
}

std::optional<RankResult> decode_rank_result(const std::string& message, int rank) {
  std::istringstream in(message);
  RankResult result;
  result.rank = rank;
  std::size_t rounds = 0;
  for (std::string* line :
       {&result.host, &result.kernel, &result.node, &result.build_id, &result.compiler,
        &result.openmp_runtime, &result.processor, &result.kernel_release, &result.component}) {
    if (!std::getline(in, *line)) return std::nullopt;
  }
  if (!(in >> result.threads >> result.usable_processors >> result.host_processors >> rounds) ||
      rounds > 1000000) {
    return std::nullopt;
  }
  result.wall_seconds.resize(rounds);
  result.totals.resize(rounds);
  result.start_seconds.resize(rounds);
  for (double& wall : result.wall_seconds) {
    if (!(in >> wall)) return std::nullopt;
  }
  for (std::int32_t& total : result.totals) {
    if (!(in >> total)) return std::nullopt;
  }
  for (double& start : result.start_seconds) {
    if (!(in >> start)) return std::nullopt;
  }
  std::string end_of_totals;
  std::getline(in, end_of_totals);
  std::ostringstream rest;
  rest << in.rdbuf();
  result.context_json = rest.str();
  return result;
}

}  // namespace scenebench
