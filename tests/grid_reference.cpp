// Prints what one pass of the benchmark adds and costs, by the independent route:
//   pass_sum <sum of the codes of one pass>
//   evaluations <sine-and-cosine evaluations of one pass>
//   samples <samples of one pass>
#include <cstdio>

#include "reference_scene.hpp"

int main() {
  const reference::PassTally tally = reference::tally_pass();
  std::printf("pass_sum %lld\nevaluations %lld\nsamples %lld\n",
              static_cast<long long>(tally.code_sum), static_cast<long long>(tally.evaluations),
              static_cast<long long>(tally.samples));
  return 0;
}
