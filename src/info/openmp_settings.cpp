/*
 * Gathers the OpenMP variables from an environment array, and the binding, places and team size by
 * asking the runtime itself. Place queries share one helper that fetches a place's processor
 * numbers, which are then either written as ranges or merged into a count. That count also draws
 * on the affinity mask, or on the processors online where no mask can be read.
 */
#include "info/openmp_settings.hpp"

#include <omp.h>

#include <algorithm>
#include <set>
#include <string_view>

#if defined(__linux__)
#include <sched.h>
#endif

#include "info/machine_state.hpp"

namespace scenebench {

Settings openmp_variables(const char* const* environment) {
  Settings settings;
  for (; environment && *environment; ++environment) {
    const std::string_view entry = *environment;
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals);
    if (name.starts_with("OMP_") || name.starts_with("GOMP_") || name.starts_with("KMP_")) {
      settings.emplace_back(name, entry.substr(equals + 1));
    }
  }
  std::sort(settings.begin(), settings.end());
  return settings;
}

std::string openmp_proc_bind() {
  // By the standard's values, which every runtime's omp.h shares, whatever
  // it names them (omp_proc_bind_master became omp_proc_bind_primary).
  constexpr const char* NAMES[] = {"false", "true", "primary", "close", "spread"};
  const int policy = static_cast<int>(omp_get_proc_bind());
  return policy >= 0 && policy < 5 ? NAMES[policy] : "unknown";
}

namespace {

std::vector<int> place_processors(int place) {
  // A negative count would turn into a huge size, hence the floor at 0.
  std::vector<int> ids(static_cast<std::size_t>(std::max(0, omp_get_place_num_procs(place))));
  if (!ids.empty()) omp_get_place_proc_ids(place, ids.data());
  return ids;
}

long long affinity_mask_processors() {
#if defined(__linux__)
  cpu_set_t mask;
  // Where the call fails, control falls through to the processors online.
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) return CPU_COUNT(&mask);
#endif
  return online_processors();
}

}  // namespace

std::string processor_ranges(std::vector<int> processors) {
  std::sort(processors.begin(), processors.end());
  // A repeated number would break a run, since 1,1 is not a step of one.
  processors.erase(std::unique(processors.begin(), processors.end()), processors.end());
  std::string text;
  for (std::size_t i = 0; i < processors.size();) {
    // From 0,1,2,3,8: i = 0 carries j to 3 and gives "0-3", then i = 4 stands alone and adds ",8".
    std::size_t j = i;
    while (j + 1 < processors.size() && processors[j + 1] == processors[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(processors[i]);
    if (j > i) {
      text += '-';
      text += std::to_string(processors[j]);
    }
    i = j + 1;
  }
  return text;
}

std::vector<std::string> openmp_places() {
  std::vector<std::string> places;
  for (int place = 0; place < omp_get_num_places(); ++place) {
    places.push_back(processor_ranges(place_processors(place)));
  }
  return places;
}

long long processors_this_process_may_use() {
  if (omp_get_proc_bind() != omp_proc_bind_false && omp_get_num_places() > 0) {
    // A set, so that a processor in several places counts once.
    std::set<int> processors;
    for (int place = 0; place < omp_get_num_places(); ++place) {
      for (const int id : place_processors(place)) processors.insert(id);
    }
    // With places 0-1 and 2-3 and a mask of the first alone, this is max(4, 2) = 4.
    return std::max<long long>(static_cast<long long>(processors.size()),
                               affinity_mask_processors());
  }
  return affinity_mask_processors();
}

long long threads_of_a_parallel_region() {
  int threads = 0;
#pragma omp parallel
  {
#pragma omp single
    // One thread writes the shared variable, so there is no race, and the region's closing barrier
    // comes before the return.
    threads = omp_get_num_threads();
  }
  return threads;
}

}  // namespace scenebench
