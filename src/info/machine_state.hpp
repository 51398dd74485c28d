#pragma once

// State of the machine that moves a result without changing what is built: a
// container's CPU quota, the processors' frequency policy, SMT, a hypervisor.
// Each is read from what the operating system or the processor shows, and is
// absent (nullopt) where it shows nothing: never guessed.

#include <optional>
#include <string>
#include <string_view>

namespace scenebench {

// The processors online, all the machine has now, whatever this process may
// use of them.
long long online_processors();

// The CPU quota of this process's control group, in processors (quota over
// period): the smallest along the group's path, in a cgroup v1 cpu hierarchy
// and in a cgroup v2 one; nullopt where none is set. The groups are found
// through /proc/self/cgroup and /proc/self/mountinfo. Every path read is
// prefixed with root: "" for this machine's, a fixture tree in tests.
std::optional<double> cgroup_cpu_quota(const std::string& root = "");

// cpufreq's governor of processor 0, as Linux names it ("performance", ...).
std::optional<std::string> cpufreq_governor(const std::string& root = "");

// Whether the processors may run above their base frequency: cpufreq's boost,
// or intel_pstate's no_turbo turned round.
std::optional<bool> cpufreq_boost(const std::string& root = "");

// Whether simultaneous multithreading is active (Linux's smt/active).
std::optional<bool> smt_active(const std::string& root = "");

// The hypervisor the processor says it runs under: the vendor of CPUID leaf
// 0x40000000 where CPUID says there is one (x86), else /sys/hypervisor/type.
std::optional<std::string> hypervisor(const std::string& root = "");

// A CPUID hypervisor vendor (12 bytes, padded with NULs or blanks), trimmed.
std::string hypervisor_from_vendor(std::string_view vendor);

}  // namespace scenebench
