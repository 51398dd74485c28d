#include "harness/team_size.hpp"

#include <omp.h>

#include <algorithm>

#include "system/names.hpp"
#include "system/thread_limits.hpp"

namespace scenebench {

long long team_size_asked() {
  return std::min<long long>(omp_get_max_threads(), omp_get_thread_limit());
}

std::string team_beyond_thread_limit(const char* (*getenv)(const char* name)) {
  const auto limit = thread_limit();
  if (!limit) return "";
  const long long asked = team_size_asked();
  if (asked <= limit->threads) return "";
  const std::string most = std::to_string(limit->threads);
  const char* count = getenv("OMP_NUM_THREADS");
  const std::string team = count ? "OMP_NUM_THREADS=" + printable(count) + " asks for a team of "
                                 : "the default team of ";
  return team + std::to_string(asked) + " threads, more than this machine can start: at most " +
         most + " (" + limit->because + "); set OMP_NUM_THREADS to " + most + " or fewer";
}

}  // namespace scenebench
