// The companion's check of the OpenMP runtimes' settings: the values both
// runtimes take pass; those that one of them refuses, misreads, or aborts or
// hangs on are told.

#include "info/openmp_environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using scenebench::openmp_environment_problem;

std::map<std::string, std::string> environment;

const char* fake_getenv(const char* name) {
  const auto found = environment.find(name);
  return found == environment.end() ? nullptr : found->second.c_str();
}

std::string problem_with(const std::string& name, const std::string& value) {
  environment = {{name, value}};
  return openmp_environment_problem(fake_getenv);
}

TEST(OpenmpEnvironment, UnsetIsFine) {
  environment.clear();
  EXPECT_EQ(openmp_environment_problem(fake_getenv), "");
}

TEST(OpenmpEnvironment, NumThreadsTakesAListOfCounts) {
  for (const char* good : {"1", "4", " 4", "4 ", "04", "4,2", "4 , 2", "1000000"}) {
    EXPECT_EQ(problem_with("OMP_NUM_THREADS", good), "") << '"' << good << '"';
  }
  // libomp 14 aborts on "abc", "-3", "" and " ", and hangs on "4x", "+4", "0x4"
  // and counts in the hundreds of millions; libgomp refuses "0", "4,," and "4,",
  // and reads 2147483648 as a negative count.
  for (const char* bad : {"abc", "-3", "", " ", "4x", "+4", "0x4", "0", "4,,2", "4,", ",4",
                          "1000001", "2147483648", "99999999999999999999999", "4.0"}) {
    const std::string problem = problem_with("OMP_NUM_THREADS", bad);
    EXPECT_EQ(problem.rfind("OMP_NUM_THREADS=\"" + std::string(bad) + "\" is not", 0), 0u)
        << '"' << bad << "\": " << problem;
    EXPECT_NE(problem.find("libomp 14 may abort"), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line";
  }
}

TEST(OpenmpEnvironment, ThreadLimitTakesOneCount) {
  for (const char* good : {"1", " 4 ", "2147483647"}) {
    EXPECT_EQ(problem_with("OMP_THREAD_LIMIT", good), "") << '"' << good << '"';
  }
  for (const char* bad : {"abc", "", "0", "-3", "+4", "4,2", "2147483648"}) {
    EXPECT_EQ(problem_with("OMP_THREAD_LIMIT", bad).rfind("OMP_THREAD_LIMIT=\"", 0), 0u)
        << '"' << bad << '"';
  }
}

}  // namespace
