/*
 * Checks the OpenMP variables as plain text, through a lookup function the caller passes in, and
 * returns the first problem found as a message or "" for none. The form of the values is checked
 * first, and the team's size is looked at only once both variables are unset or well-formed.
 */
#include "info/openmp_environment.hpp"

#include <climits>
#include <string_view>

#include "harness/team_size.hpp"
#include "system/names.hpp"

namespace scenebench {

namespace {

// Whether item, blanks around it aside, is a decimal count from 1 to max.
bool is_count(std::string_view item, long long max) {
  // An empty or blank item has no first character to find and is refused, so a variable set to
  // nothing is a problem while an unset one is not.
  const auto first = item.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
  long long value = 0;
  for (const char c : item) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value from overflowing however long the item is, since it
    // never exceeds ten times max plus 9. Leading zeros pass ("007" is 7); a sign does not.
    if (value > max) return false;
  }
  return value >= 1;
}

// Each item must be a count, so "4, 2" passes, while "4,,2" and "4," fail on their empty item.
bool is_count_list(std::string_view list, long long max) {
  for (std::size_t start = 0;;) {
    const auto comma = list.find(',', start);
    // At the last item comma is npos, and substr cuts the oversized length down to the end of the
    // list.
    if (!is_count(list.substr(start, comma - start), max)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

std::string openmp_environment_problem(const char* (*getenv)(const char* name)) {
  if (const char* value = getenv("OMP_NUM_THREADS");
      value && !is_count_list(value, MAX_THREAD_COUNT)) {
    return "OMP_NUM_THREADS=\"" + printable(value) +
           "\" is not a list of thread counts from 1 to " + std::to_string(MAX_THREAD_COUNT) +
           ": GCC's libgomp warns and uses its default, LLVM's libomp 14 may abort or hang; set "
           "a count such as OMP_NUM_THREADS=4, or unset it";
  }
  if (const char* value = getenv("OMP_THREAD_LIMIT"); value && !is_count(value, INT_MAX)) {
    return "OMP_THREAD_LIMIT=\"" + printable(value) + "\" is not a thread count from 1 to " +
           std::to_string(INT_MAX) +
           ": the OpenMP runtimes warn and ignore it, or read it differently; set a count such "
           "as OMP_THREAD_LIMIT=4, or unset it";
  }
  return "";
}

std::string openmp_start_problem(const char* (*getenv)(const char* name)) {
  if (std::string problem = openmp_environment_problem(getenv); !problem.empty()) return problem;
  return team_beyond_thread_limit(getenv);
}

}  // namespace scenebench
