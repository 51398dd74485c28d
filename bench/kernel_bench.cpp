// Times one pass of the grid per kernel that this processor runs, and reports
// samples and sine-and-cosine evaluations per second. The evaluations are the
// prescribed ones, from the independent reference route, not the lanes that a
// vector kernel happens to compute.

#include <benchmark/benchmark.h>

#include <string>

#include "kernels/kernel.hpp"
#include "pass_split.hpp"
#include "reference_scene.hpp"

namespace {

void sweep_one_pass(benchmark::State& state, void (*sweep_pass)(std::int32_t&),
                    const reference::PassTally* tally) {
  std::int32_t partial_sum = 0;
  for (auto _ : state) {
    sweep_pass(partial_sum);
    benchmark::DoNotOptimize(partial_sum);
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["samples/s"] =
      benchmark::Counter(passes * static_cast<double>(tally->samples), benchmark::Counter::kIsRate);
  state.counters["sincos/s"] = benchmark::Counter(passes * static_cast<double>(tally->evaluations),
                                                  benchmark::Counter::kIsRate);
}

// Registers "pass/<name>": one pass of sweep_pass per iteration, in wall time.
void register_pass(const std::string& name, void (*sweep_pass)(std::int32_t&)) {
  static const reference::PassTally tally = reference::tally_pass();
  benchmark::RegisterBenchmark(("pass/" + name).c_str(), sweep_one_pass, sweep_pass, &tally)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  for (const scenebench::Kernel* kernel : scenebench::compiled_kernels()) {
    if (kernel->cpu_feature && !scenebench::this_cpu_supports(kernel->cpu_feature)) continue;
    register_pass(kernel->name, kernel->sweep_pass);
  }
  // A kernel's own time: its pass with no maths library call. Its difference
  // from pass/<kernel> is the maths library's share, calls included; the floor
  // under it: the same maths library calls with nothing around them.
#if defined(SCENEBENCH_AVX512_KERNEL)
  if (scenebench::this_cpu_supports("avx512f")) {
    register_pass("avx512-maths-from-a-table", sweep_pass_avx512_from_table);
    register_pass("avx512-maths-alone", maths_of_pass_avx512_alone);
#if defined(SCENEBENCH_AVX512_SLEEF_KERNEL)
    register_pass("avx512_sleef-maths-alone", maths_of_pass_avx512_sleef_alone);
#endif
  }
#endif
#if defined(SCENEBENCH_AVX2_KERNEL)
  if (scenebench::this_cpu_supports("avx2")) {
    register_pass("avx2-maths-from-a-table", sweep_pass_avx2_from_table);
    register_pass("avx2-maths-alone", maths_of_pass_avx2_alone);
  }
#endif
#if defined(SCENEBENCH_VSX_KERNEL)
  if (scenebench::this_cpu_supports("vsx")) {
    register_pass("vsx-maths-from-a-table", sweep_pass_vsx_from_table);
    register_pass("vsx-maths-alone", maths_of_pass_vsx_alone);
  }
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
