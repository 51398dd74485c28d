// The machine's state as the companion reads it, from fixture trees laid out as
// Linux lays out /proc and /sys: a container's CPU quota under both cgroup
// layouts, the frequency policy, SMT and a hypervisor.

#include "info/machine_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixture_tree.hpp"

namespace {

using namespace scenebench;
using fixtures::Files;
using fixtures::FixtureTree;

// In mountinfo the fourth field is the mount's root, the fifth its mount point, and the options
// after the dash name the controllers. Two cgroup mounts are listed so that the reader has to pick
// the one carrying cpu.
constexpr const char* V1_MOUNTS =
    "25 1 0:23 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
    "30 25 0:26 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "31 25 0:27 / /sys/fs/cgroup/memory rw,nosuid shared:10 - cgroup cgroup rw,memory\n";
// Each line is id:controllers:path. The path under the cpu controller is what gets appended to
// that controller's mount point; the 0:: line belongs to the v2 hierarchy, which V1_MOUNTS does
// not mount.
constexpr const char* V1_GROUPS = "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n";
// Mount point plus group path, without the leading slash because fixture files are named relative
// to the tree's root.
constexpr const char* V1_GROUP = "sys/fs/cgroup/cpu,cpuacct/docker/abc/";
constexpr const char* V1_PARENT = "sys/fs/cgroup/cpu,cpuacct/docker/";

// Version 2 has one hierarchy for all controllers, so the mount is recognised by its type,
// cgroup2, and no controller is named.
constexpr const char* V2_MOUNTS =
    "35 1 0:30 / /sys/fs/cgroup rw,nosuid,nodev shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// Two levels deep, so that a limit can sit on the job or on the slice above it.
constexpr const char* V2_GROUPS = "0::/user.slice/job\n";

struct QuotaCase {
  const char* name;
  Files files;
  // In processors, quota divided by period: 200000 / 100000 gives 2.0. Empty means that no limit
  // was found, which is not the same as a limit of zero.
  std::optional<double> quota;
};

TEST(MachineState, CpuQuotaOfEitherCgroupLayout) {
  const std::string v1 = V1_GROUP, v1_parent = V1_PARENT;
  // The tightest limit on the way up from the process's group wins: 200000 / 100000 in the group
  // and 50000 / 100000 in its parent give 0.5. A quota of -1 in v1, or max in v2, sets no limit at
  // that level but does not hide one above it, as the v2 case with a tighter parent shows. A
  // malformed file counts as no quota.
  const QuotaCase cases[] = {
      {"v1, two processors",
       {{"proc/self/mountinfo", V1_MOUNTS},
        {"proc/self/cgroup", V1_GROUPS},
        {v1 + "cpu.cfs_quota_us", "200000\n"},
        {v1 + "cpu.cfs_period_us", "100000\n"},
        {v1_parent + "cpu.cfs_quota_us", "-1\n"},
        {v1_parent + "cpu.cfs_period_us", "100000\n"}},
       2.0},
      {"v1, a tighter parent",
       {{"proc/self/mountinfo", V1_MOUNTS},
        {"proc/self/cgroup", V1_GROUPS},
        {v1 + "cpu.cfs_quota_us", "200000\n"},
        {v1 + "cpu.cfs_period_us", "100000\n"},
        {v1_parent + "cpu.cfs_quota_us", "50000\n"},
        {v1_parent + "cpu.cfs_period_us", "100000\n"}},
       0.5},
      {"v1, no quota",
       {{"proc/self/mountinfo", V1_MOUNTS},
        {"proc/self/cgroup", V1_GROUPS},
        {v1 + "cpu.cfs_quota_us", "-1\n"},
        {v1 + "cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      // Inside a container the mount's root is the container's own group.
      {"v1, mounted at its own group",
       {{"proc/self/mountinfo",
         "30 25 0:26 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"},
        {"proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "150000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       1.5},
      {"v1, a quota in another controller's hierarchy only",
       {{"proc/self/mountinfo", V1_MOUNTS},
        {"proc/self/cgroup", V1_GROUPS},
        {"sys/fs/cgroup/memory/docker/abc/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/memory/docker/abc/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v2, two and a half processors",
       {{"proc/self/mountinfo", V2_MOUNTS},
        {"proc/self/cgroup", V2_GROUPS},
        {"sys/fs/cgroup/user.slice/job/cpu.max", "250000 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
       2.5},
      {"v2, a tighter parent",
       {{"proc/self/mountinfo", V2_MOUNTS},
        {"proc/self/cgroup", V2_GROUPS},
        {"sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "100000 100000\n"}},
       1.0},
      {"v2, no quota",
       {{"proc/self/mountinfo", V2_MOUNTS},
        {"proc/self/cgroup", V2_GROUPS},
        {"sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2, malformed",
       {{"proc/self/mountinfo", V2_MOUNTS},
        {"proc/self/cgroup", V2_GROUPS},
        {"sys/fs/cgroup/user.slice/job/cpu.max", "lots\n"}},
       std::nullopt},
      {"no control groups at all", {}, std::nullopt},
  };
  for (const QuotaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FixtureTree tree(c.files);
    // Exact comparison is fine here because every expected quotient is a binary fraction; a case
    // such as 1/3 would need a tolerance. An empty optional equals only nullopt, so a missing
    // quota cannot pass for 0.0.
    EXPECT_EQ(cgroup_cpu_quota(tree.root()), c.quota);
  }
}

TEST(MachineState, FrequencyPolicyAndSmtAsLinuxShowsThem) {
  {
    const FixtureTree tree({{"sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "powersave\n"},
                            {"sys/devices/system/cpu/cpufreq/boost", "1\n"},
                            {"sys/devices/system/cpu/smt/active", "0\n"}});
    // The value comes back without the newline that ends the file.
    EXPECT_EQ(cpufreq_governor(tree.root()), "powersave");
    EXPECT_EQ(cpufreq_boost(tree.root()), true);
    // Compared with false rather than tested by EXPECT_FALSE on the optional, which would also
    // accept an empty one and so confuse "off" with "unknown".
    EXPECT_EQ(smt_active(tree.root()), false);
  }
  {
    // intel_pstate says the opposite: whether boost is turned off.
    const FixtureTree tree({{"sys/devices/system/cpu/intel_pstate/no_turbo", "1\n"},
                            {"sys/devices/system/cpu/smt/active", "1\n"}});
    EXPECT_EQ(cpufreq_boost(tree.root()), false);
    EXPECT_EQ(smt_active(tree.root()), true);
  }
  {
    // With no files at all, each answer has to be "unknown", never a default such as false or an
    // empty name. The hypervisor check must hold even when the tests themselves run in a virtual
    // machine, so the answer has to come from the given root.
    const FixtureTree tree;
    EXPECT_EQ(cpufreq_governor(tree.root()), std::nullopt);
    EXPECT_EQ(cpufreq_boost(tree.root()), std::nullopt);
    EXPECT_EQ(smt_active(tree.root()), std::nullopt);
    EXPECT_EQ(hypervisor(tree.root()), std::nullopt);
  }
}

TEST(MachineState, HypervisorAsItNamesItself) {
  using namespace std::string_literals;
  // Vendor names fill twelve bytes, padded with zeros where shorter. The s suffix keeps those
  // zeros in the input; a plain literal would end at the first one and leave the trimming
  // untested. Blanks at the edges go too, while the double blank inside the fourth name stays, and
  // twelve zero bytes give an empty name.
  const std::pair<std::string, std::string> vendors[] = {
      {"KVMKVMKVM\0\0\0"s, "KVMKVMKVM"},
      {"Microsoft Hv"s, "Microsoft Hv"},
      {" lrpepyh  vr"s, "lrpepyh  vr"},
      {std::string(12, '\0'), ""},
  };
  for (const auto& [vendor, name] : vendors) EXPECT_EQ(hypervisor_from_vendor(vendor), name);
  const FixtureTree tree(Files{{"sys/hypervisor/type", "xen\n"}});
  EXPECT_EQ(hypervisor(tree.root()), "xen");
}

}  // namespace
