#pragma once

// Limits that control groups set on this process, found through
// /proc/self/cgroup and /proc/self/mountinfo, in cgroup v1 and v2 alike.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scenebench {

// A limit as one group's folder states it; nullopt where that group sets none.
using GroupLimit = std::function<std::optional<double>(const std::string& folder)>;

// The smallest limit along this process's group's path, from its own group up
// to its hierarchy's root: read by v1 in a cgroup v1 hierarchy of the
// controller named, by v2 in the cgroup v2 hierarchy; nullopt where no group
// sets one. Every path read is prefixed with root: "" for this machine's, a
// fixture tree in tests.
std::optional<double> smallest_group_limit(const std::string& root, std::string_view v1_controller,
                                           const GroupLimit& v1, const GroupLimit& v2);

}  // namespace scenebench
