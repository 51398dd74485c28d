/*
 * Gathers each limit the system shows, turns it into a team size and keeps the smallest with its
 * reason. The kernel's and the control groups' figures come from files under root, the resource
 * limits from the process itself. A source that cannot be read is left out or, for a count of
 * tasks, taken as 0. All limits pass through take, which adds the initial thread.
 */
#include "system/thread_limits.hpp"

#include "system/cgroup.hpp"
#include "system/text_files.hpp"

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#include <unistd.h>
#define SCENEBENCH_HAS_RLIMIT 1
#endif

namespace scenebench {

namespace {

// The tasks (threads) running on the whole machine: /proc/loadavg's
// "RUNNABLE/TOTAL" field.
std::optional<long long> tasks_running(const std::string& root) {
  const auto line = first_line(root + "/proc/loadavg");
  if (!line) return std::nullopt;
  const auto fields = split(*line, ' ');
  // "0.52 0.40 0.33 2/243 9120" has its counts in the fourth field, and 243 is the total.
  if (fields.size() < 4) return std::nullopt;
  const auto slash = fields[3].find('/');
  if (slash == std::string::npos) return std::nullopt;
  return whole_number(std::string_view(fields[3]).substr(slash + 1));
}

// pids.max less pids.current, in one group's folder; "max" is none.
std::optional<double> group_tasks_left(const std::string& folder) {
  const auto most = first_line(folder + "/pids.max");
  if (!most || *most == "max") return std::nullopt;
  const auto limit = whole_number(*most);
  if (!limit) return std::nullopt;
  const auto current = whole_number(first_line(folder + "/pids.current").value_or("0"));
  // May be negative, as a group can hold more tasks than a limit set later; take counts that as no
  // room.
  return static_cast<double>(*limit - current.value_or(0));
}

}  // namespace

std::optional<ThreadLimit> thread_limit(const std::string& root) {
  std::optional<ThreadLimit> least;
  // may_start: the threads that may still start; the team has one more.
  const auto take = [&](long long may_start, std::string because) {
    // With no room left the team is still 1, the thread already running.
    const long long team = (may_start < 0 ? 0 : may_start) + 1;
    // On a tie the limit taken first keeps its reason.
    if (!least || team < least->threads) least = ThreadLimit{team, std::move(because)};
  };
  const auto running = tasks_running(root);
  for (const char* name : {"threads-max", "pid_max"}) {
    const auto most = whole_number(first_line(root + "/proc/sys/kernel/" + name).value_or(""));
    if (!most) continue;
    std::string because = std::string("kernel.") + name + ' ' + std::to_string(*most);
    if (running) because += ", " + std::to_string(*running) + " tasks running";
    // 32768 with 243 running leaves 32525 to start, a team of 32526.
    take(*most - running.value_or(0), because);
  }
  // One reader serves both versions, as the pids files have the same names in each.
  const GroupLimit left = group_tasks_left;
  if (const auto tasks = smallest_group_limit(root, "pids", left, left)) {
    take(static_cast<long long>(*tasks), "the control group's pids.max, room for " +
                                             std::to_string(static_cast<long long>(*tasks)) +
                                             " more tasks");
  }
#if defined(SCENEBENCH_HAS_RLIMIT)
  // These limits are this process's own and would not belong to a fixture tree.
  if (root.empty()) {
    rlimit limit{};
    if (::getuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY) {
      const auto most = static_cast<long long>(limit.rlim_cur);
      // One less for the initial thread, which take adds back: the team equals the limit.
      take(most - 1, "RLIMIT_NPROC (ulimit -u) " + std::to_string(most));
    }
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      const auto bytes = static_cast<long long>(limit.rlim_cur);
      // 8 MiB is 8388608 / 256 = 32768 threads, less the initial one that take adds back.
      take(bytes / STACK_BYTES_PER_THREAD - 1,
           "the stack's limit, ulimit -s, " + std::to_string(bytes / 1024) + " KiB at " +
               std::to_string(STACK_BYTES_PER_THREAD) + " bytes a thread");
    }
  }
#endif
  return least;
}

}  // namespace scenebench
