#include "harness/team_size.hpp"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "system/names.hpp"
#include "system/thread_limits.hpp"

namespace scenebench {

namespace {

// The first count of a list such as OMP_NUM_THREADS="8,4", blanks around it
// aside, saturated at LLONG_MAX; nullopt where it is not a count.
std::optional<long long> first_count(const char* list) {
  if (!list) return std::nullopt;
  std::string_view item(list);
  item = item.substr(0, item.find(','));
  const auto first = item.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
  long long value = 0;
  for (const char c : item) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value > (LLONG_MAX - (c - '0')) / 10 ? LLONG_MAX : value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

long long team_size_asked() {
  return std::min<long long>(omp_get_max_threads(), omp_get_thread_limit());
}

std::string team_beyond_thread_limit(const char* (*getenv)(const char* name)) {
  const auto limit = thread_limit();
  if (!limit) return "";
  // A count far beyond the limit is read here, not asked of the runtime:
  // LLVM's libomp aborts on an assertion while it sets up a team of
  // 2147483647, before it can answer.
  long long asked = 0;
  if (const auto count = first_count(getenv("OMP_NUM_THREADS")); count && *count > limit->threads) {
    const auto cap = first_count(getenv("OMP_THREAD_LIMIT"));
    asked = cap && *cap >= 1 ? std::min(*count, *cap) : *count;
  }
  if (asked <= limit->threads) asked = team_size_asked();
  if (asked <= limit->threads) return "";
  const std::string most = std::to_string(limit->threads);
  const char* count = getenv("OMP_NUM_THREADS");
  const std::string team = count ? "OMP_NUM_THREADS=" + printable(count) + " asks for a team of "
                                 : "the default team of ";
  return team + std::to_string(asked) + " threads, more than this machine can start: at most " +
         most + " (" + limit->because + "); set OMP_NUM_THREADS to " + most + " or fewer";
}

}  // namespace scenebench
