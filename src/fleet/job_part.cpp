/*
 * Finds a task's component by expanding each component's node list from the environment and
 * searching it for the task's node; the first match wins.
 */
#include "fleet/job_part.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fleet/hostlist.hpp"

namespace scenebench {

std::string slurm_component(const char* (*getenv)(const char* name), const std::string& node) {
  const char* size = getenv("SLURM_HET_SIZE");
  if (!size) return "";
  // Text that is no number gives 0, so the loop is skipped and the answer is "".
  const int components = std::atoi(size);
  for (int k = 0; k < components && k < 1000; ++k) {
    for (const char* prefix : {"SLURM_JOB_NODELIST_HET_GROUP_", "SLURM_JOB_NODELIST_PACK_GROUP_"}) {
      const char* list = getenv((prefix + std::to_string(k)).c_str());
      if (!list) continue;
      const auto nodes = expand_hostlist(list);
      if (nodes && std::find(nodes->begin(), nodes->end(), node) != nodes->end()) {
        return "component " + std::to_string(k);
      }
      break;  // the newer name found: the older one says the same
    }
  }
  return "";
}

}  // namespace scenebench
