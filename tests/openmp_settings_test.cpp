// What the companion records of the OpenMP runtime's settings: the variables
// that steer it, taken verbatim, and the places' processors as runs.

#include "info/openmp_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace scenebench;

TEST(OpenmpSettings, EveryRuntimeVariableVerbatimAndSorted) {
  const char* const environment[] = {"PATH=/usr/bin",
                                     "OMP_PROC_BIND=true",
                                     "KMP_AFFINITY=granularity=fine,compact",
                                     "GOMP_SPINCOUNT=0",
                                     "OMP_PLACES= {0},{1} ",
                                     "OMP_WAIT_POLICY=",
                                     "MY_OMP_THREADS=4",
                                     "OMPI_COMM_WORLD_SIZE=2",
                                     "not a variable",
                                     nullptr};
  EXPECT_EQ(openmp_variables(environment), (Settings{{"GOMP_SPINCOUNT", "0"},
                                                     {"KMP_AFFINITY", "granularity=fine,compact"},
                                                     {"OMP_PLACES", " {0},{1} "},
                                                     {"OMP_PROC_BIND", "true"},
                                                     {"OMP_WAIT_POLICY", ""}}));
  EXPECT_TRUE(openmp_variables(nullptr).empty());
}

TEST(OpenmpSettings, ProcessorsAsRuns) {
  const std::pair<std::vector<int>, std::string> cases[] = {
      {{}, ""},
      {{5}, "5"},
      {{3, 1, 2, 0, 8}, "0-3,8"},
      {{1, 1, 3}, "1,3"},
      {{0, 2, 4, 5, 6, 9, 10}, "0,2,4-6,9-10"},
  };
  for (const auto& [processors, runs] : cases) EXPECT_EQ(processor_ranges(processors), runs);
}

// The places' processors, as the runtime counts them, bound the processors the
// process may use; the test runs without binding, so the affinity mask holds.
TEST(OpenmpSettings, ProcessorsToUseAndTeamAreSane) {
  EXPECT_GE(processors_this_process_may_use(), 1);
  EXPECT_GE(threads_of_a_parallel_region(), 1);
  for (const std::string& place : openmp_places()) EXPECT_FALSE(place.empty());
}

}  // namespace
