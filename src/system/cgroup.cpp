#include "system/cgroup.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "system/text_files.hpp"

namespace scenebench {

namespace {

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
  if (mount.group_root != "/" && group.starts_with(mount.group_root)) {
    group = group.substr(mount.group_root.size());
  }
  return root + mount.point + (group == "/" ? "" : group);
}

// The smallest of limit(folder) from folder up to the mount's point.
std::optional<double> smallest_up_to(std::string folder, const std::string& top,
                                     const GroupLimit& limit) {
  std::optional<double> smallest;
  while (true) {
    if (const std::optional<double> here = limit(folder);
        here && (!smallest || *here < *smallest)) {
      smallest = here;
    }
    if (folder.size() <= top.size()) break;
    folder = folder.substr(0, folder.find_last_of('/'));
    if (folder.size() < top.size()) break;
  }
  return smallest;
}

}  // namespace

std::optional<double> smallest_group_limit(const std::string& root, std::string_view v1_controller,
                                           const GroupLimit& v1, const GroupLimit& v2) {
  const std::vector<CgroupMount> mounts = cgroup_mounts(root);
  std::optional<double> smallest;
  const auto take = [&](std::optional<double> limit) {
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
  };
  // /proc/self/cgroup: "ID:CONTROLLERS:PATH", ID 0 and no controllers for v2.
  std::ifstream groups(root + "/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const auto fields = split(line, ':');
    if (fields.size() < 3) continue;
    const std::string group = line.substr(fields[0].size() + fields[1].size() + 2);
    const bool is_v2 = fields[0] == "0" && fields[1].empty();
    const auto controllers = split(fields[1], ',');
    for (const CgroupMount& mount : mounts) {
      if (is_v2 && mount.fstype == "cgroup2") {
        take(smallest_up_to(group_folder(root, mount, group), root + mount.point, v2));
      } else if (!is_v2 && mount.fstype == "cgroup" &&
                 contains(controllers, std::string(v1_controller)) &&
                 contains(mount.options, std::string(v1_controller))) {
        take(smallest_up_to(group_folder(root, mount, group), root + mount.point, v1));
      }
    }
  }
  return smallest;
}

}  // namespace scenebench
