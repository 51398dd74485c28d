/*
 * Reads CPU limits and settings from Linux's proc and sys files, and the hypervisor's name from
 * CPUID as well. The file readers put root before each path, so an empty root means the running
 * system and another one a tree laid out like it. first_line turns an unreadable or blank file
 * into nullopt, which callers pass on or take as the cue to try another source. The CPU quota is
 * found by matching the process's groups to the cgroup mounts and taking the smallest limit on the
 * way up each hierarchy.
 */
#include "info/machine_state.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace scenebench {

namespace {

// The first line of a file, without blanks around it; nullopt where the file
// cannot be read or is empty.
std::optional<std::string> first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // A first line of blanks alone counts as no value, even if later lines hold text.
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::nullopt;
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Empty fields are kept, so "0::/a" split at colons gives "0", "" and "/a", and empty text gives
// one empty item. The test for cgroup v2 relies on this.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos;
       start = end + 1) {
    items.emplace_back(text.substr(start, end - start));
  }
  items.emplace_back(text.substr(start));
  return items;
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// A cgroup hierarchy's mount: where it is mounted, which of its groups the
// mount's root is, and its file system type and super options.
struct CgroupMount {
  std::string point, group_root, fstype;
  std::vector<std::string> options;
};

// The cgroup mounts of /proc/self/mountinfo: "ID PARENT DEV ROOT POINT OPTIONS
// [OPTIONAL...] - FSTYPE SOURCE SUPER_OPTIONS".
std::vector<CgroupMount> cgroup_mounts(const std::string& root) {
  std::vector<CgroupMount> mounts;
  std::ifstream mountinfo(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(mountinfo, line);) {
    // The number of optional fields before the dash varies, so the type and options can only be
    // found by counting from the dash.
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
    std::string id, parent, device, group_root, point, fstype, source, options;
    if (!(before >> id >> parent >> device >> group_root >> point)) continue;
    if (!(after >> fstype >> source >> options)) continue;
    if (fstype == "cgroup" || fstype == "cgroup2") {
      mounts.push_back({point, group_root, fstype, split(options, ',')});
    }
  }
  return mounts;
}

// The folder of `group` within the hierarchy mounted at `mount`: its path
// below the mount's own root group.
std::string group_folder(const std::string& root, const CgroupMount& mount, std::string group) {
  // With a group root of /a, the group /a/b lies at /b below the mount point, and /a itself leaves
  // an empty path, the mount point. A group root of / needs no cutting.
  if (mount.group_root != "/" && group.starts_with(mount.group_root)) {
    group = group.substr(mount.group_root.size());
  }
  return root + mount.point + (group == "/" ? "" : group);
}

// The smallest of limit(folder) from folder up to the mount's point.
template <class Limit>
std::optional<double> smallest_up_to(std::string folder, const std::string& top, Limit limit) {
  // A limit on a parent group also binds its children, so each level counts. From /m/a/b with top
  // /m, the folders tried are /m/a/b, /m/a and /m; a level without a limit is passed over.
  std::optional<double> smallest;
  while (true) {
    if (const std::optional<double> here = limit(folder);
        here && (!smallest || *here < *smallest)) {
      smallest = here;
    }
    // Lengths suffice to tell when top is reached, since folder starts with top and only loses
    // components from its end.
    if (folder.size() <= top.size()) break;
    folder = folder.substr(0, folder.find_last_of('/'));
    if (folder.size() < top.size()) break;
  }
  return smallest;
}

std::optional<double> positive_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  double value = 0;
  // Zero, negative numbers and text that is no number all give nullopt, which is how v1's -1 comes
  // to mean no limit and why the divisions below cannot meet a zero period.
  if (!(in >> value) || !(value > 0)) return std::nullopt;
  return value;
}

// cgroup v1: cpu.cfs_quota_us over cpu.cfs_period_us; a quota of -1 is none.
std::optional<double> v1_limit(const std::string& folder) {
  const auto quota = positive_number(first_line(folder + "/cpu.cfs_quota_us"));
  const auto period = positive_number(first_line(folder + "/cpu.cfs_period_us"));
  if (!quota || !period) return std::nullopt;
  // The result is in processors: a quota of 150000 over a period of 100000 gives 1.5.
  return *quota / *period;
}

// cgroup v2: cpu.max, "QUOTA PERIOD" or "max PERIOD".
std::optional<double> v2_limit(const std::string& folder) {
  const auto line = first_line(folder + "/cpu.max");
  if (!line) return std::nullopt;
  const auto fields = split(*line, ' ');
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  const auto quota = positive_number(fields[0]), period = positive_number(fields[1]);
  if (!quota || !period) return std::nullopt;
  return *quota / *period;
}

}  // namespace

std::optional<double> cgroup_cpu_quota(const std::string& root) {
  const std::vector<CgroupMount> mounts = cgroup_mounts(root);
  std::optional<double> quota;
  // A missing limit leaves quota as it was, so the result is nullopt only if no hierarchy sets
  // one.
  const auto take = [&](std::optional<double> limit) {
    if (limit && (!quota || *limit < *quota)) quota = limit;
  };
  // /proc/self/cgroup: "ID:CONTROLLERS:PATH", ID 0 and no controllers for v2.
  std::ifstream groups(root + "/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const auto fields = split(line, ':');
    if (fields.size() < 3) continue;
    // Cut from the line, not taken from fields[2], because a path may itself contain colons. For
    // "4:cpu,cpuacct:/a" the offset is 1 + 11 + 2 = 14, where "/a" begins.
    const std::string group = line.substr(fields[0].size() + fields[1].size() + 2);
    const bool v2 = fields[0] == "0" && fields[1].empty();
    const auto controllers = split(fields[1], ',');
    for (const CgroupMount& mount : mounts) {
      if (v2 && mount.fstype == "cgroup2") {
        take(smallest_up_to(group_folder(root, mount, group), root + mount.point, v2_limit));
      } else if (!v2 && mount.fstype == "cgroup" && contains(controllers, "cpu") &&
                 contains(mount.options, "cpu")) {
        // Each v1 controller can have its own hierarchy, so both the group's line and the mount's
        // options must name cpu.
        take(smallest_up_to(group_folder(root, mount, group), root + mount.point, v1_limit));
      }
    }
  }
  return quota;
}

long long online_processors() {
#if defined(_SC_NPROCESSORS_ONLN)
  return sysconf(_SC_NPROCESSORS_ONLN);
#else
  // The standard lets this return 0 where the count is not known.
  return std::thread::hardware_concurrency();
#endif
}

std::optional<std::string> cpufreq_governor(const std::string& root) {
  return first_line(root + "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
}

std::optional<bool> cpufreq_boost(const std::string& root) {
  if (const auto boost = first_line(root + "/sys/devices/system/cpu/cpufreq/boost")) {
    return *boost == "1";
  }
  // This file has the opposite sense: 0 means that boost is on. It is read only where the general
  // boost file gives nothing.
  if (const auto no_turbo = first_line(root + "/sys/devices/system/cpu/intel_pstate/no_turbo")) {
    return *no_turbo == "0";
  }
  return std::nullopt;
}

std::optional<bool> smt_active(const std::string& root) {
  if (const auto active = first_line(root + "/sys/devices/system/cpu/smt/active")) {
    return *active == "1";
  }
  return std::nullopt;
}

std::string hypervisor_from_vendor(std::string_view vendor) {
  // The explicit length of 2 keeps the NUL in the set; without it the view would end at the blank.
  constexpr std::string_view padding(" \0", 2);
  const auto first = vendor.find_first_not_of(padding);
  if (first == std::string_view::npos) return "";
  return std::string(vendor.substr(first, vendor.find_last_not_of(padding) - first + 1));
}

std::optional<std::string> hypervisor(const std::string& root) {
#if defined(__x86_64__) || defined(__i386__)
  // CPUID describes the processor running this code, so it is asked only when root is empty;
  // another root is answered from its files alone.
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 1, ECX bit 31: a hypervisor is present.
  if (root.empty() && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx >> 31) & 1u) {
    unsigned int vendor[3] = {};
    // __get_cpuid would refuse this leaf, as it lies above the highest basic leaf, so the
    // unchecked macro is used once the hypervisor bit is known to be set. The name's bytes lie in
    // EBX, ECX, EDX order.
    __cpuid(0x40000000, eax, vendor[0], vendor[1], vendor[2]);
    const std::string name =
        hypervisor_from_vendor({reinterpret_cast<const char*>(vendor), sizeof vendor});
    if (!name.empty()) return name;
  }
#endif
  // Also reached when CPUID reports a hypervisor whose name is blank.
  return first_line(root + "/sys/hypervisor/type");
}

}  // namespace scenebench
