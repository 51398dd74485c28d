/*
 * Reads facts about the machine from small text files under a root folder and, on x86, from CPUID.
 * The file readers take the first line and pass a missing one on as nullopt, so an unknown fact
 * stays apart from a false one. For the CPU quota, one reader per cgroup version turns a group's
 * files into a number of processors, and smallest_group_limit is given both.
 */
#include "info/machine_state.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "system/cgroup.hpp"
#include "system/text_files.hpp"

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace scenebench {

namespace {

// Reads the number at the start of the text. Absent text, a word such as "max", zero and negatives
// all give nullopt, so callers can divide by the result; this is also how v1's -1 comes to mean no
// quota.
std::optional<double> positive_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  double value = 0;
  if (!(in >> value) || !(value > 0)) return std::nullopt;
  return value;
}

// cgroup v1: cpu.cfs_quota_us over cpu.cfs_period_us; a quota of -1 is none.
std::optional<double> v1_limit(const std::string& folder) {
  const auto quota = positive_number(first_line(folder + "/cpu.cfs_quota_us"));
  const auto period = positive_number(first_line(folder + "/cpu.cfs_period_us"));
  if (!quota || !period) return std::nullopt;
  // Both files count microseconds, so the ratio is in processors: 150000 over 100000 is 1.5.
  return *quota / *period;
}

// cgroup v2: cpu.max, "QUOTA PERIOD" or "max PERIOD".
std::optional<double> v2_limit(const std::string& folder) {
  const auto line = first_line(folder + "/cpu.max");
  if (!line) return std::nullopt;
  const auto fields = split(*line, ' ');
  // Anything but two fields counts as no limit, as does "max 100000".
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  const auto quota = positive_number(fields[0]), period = positive_number(fields[1]);
  if (!quota || !period) return std::nullopt;
  return *quota / *period;
}

}  // namespace

std::optional<double> cgroup_cpu_quota(const std::string& root) {
  return smallest_group_limit(root, "cpu", v1_limit, v2_limit);
}

long long online_processors() {
#if defined(_SC_NPROCESSORS_ONLN)
  return sysconf(_SC_NPROCESSORS_ONLN);
#else
  return std::thread::hardware_concurrency();
#endif
}

std::optional<std::string> cpufreq_governor(const std::string& root) {
  return first_line(root + "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
}

std::optional<bool> cpufreq_boost(const std::string& root) {
  // The boost file decides wherever it can be read; no_turbo is asked only without it, and has the
  // opposite sense, so "0" there means true.
  if (const auto boost = first_line(root + "/sys/devices/system/cpu/cpufreq/boost")) {
    return *boost == "1";
  }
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
  // The length is given because a view made from the bare literal would end before the NUL and
  // leave NULs untrimmed.
  constexpr std::string_view padding(" \0", 2);
  const auto first = vendor.find_first_not_of(padding);
  if (first == std::string_view::npos) return "";
  // For nine letters followed by three NULs, first is 0 and the last kept index is 8, so 8 - 0 + 1
  // = 9 characters remain.
  return std::string(vendor.substr(first, vendor.find_last_not_of(padding) - first + 1));
}

// CPUID describes the real processor, so it is asked only with an empty root; a fixture tree is
// answered from its own files. A blank vendor falls through to the file as well.
std::optional<std::string> hypervisor(const std::string& root) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 1, ECX bit 31: a hypervisor is present.
  if (root.empty() && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx >> 31) & 1u) {
    unsigned int vendor[3] = {};
    // __get_cpuid would refuse this leaf, as it lies beyond the highest basic leaf, hence the bare
    // __cpuid once bit 31 is known to be set. The vendor's 12 bytes lie in EBX, ECX and EDX, in
    // that order.
    __cpuid(0x40000000, eax, vendor[0], vendor[1], vendor[2]);
    const std::string name =
        hypervisor_from_vendor({reinterpret_cast<const char*>(vendor), sizeof vendor});
    if (!name.empty()) return name;
  }
#endif
  return first_line(root + "/sys/hypervisor/type");
}

}  // namespace scenebench
