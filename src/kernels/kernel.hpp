#pragma once

// The kernels that can sweep a pass: the scalar reference, which runs anywhere,
// and vector kernels for the instruction sets this build was compiled for. All
// give the same code at every sample and so the same sum; the widest one the
// processor runs is chosen once, at run time.
//
// Each kernel is one descriptor, defined in its own file beside its sweep
// (lane_kernel in sweep_lanes.hpp), and one entry of the table in
// kernel_table.cpp.

#include <cstdint>
#include <span>

namespace scenebench {

struct Kernel {
  const char* name;
  // What the processor must support (see this_cpu_supports), or nullptr.
  const char* cpu_feature;
  // The library its sines and cosines come from: "libm", "libmvec" or "SLEEF".
  const char* maths_library;
  int lanes;
  // One pass of the grid, added to partial_sum.
  void (*sweep_pass)(std::int32_t& partial_sum);
  // For tests: the code of every sample of the `lanes` rows x[0], x[1], ...,
  // computed as a pass computes it, into codes[row * ROW_SAMPLES + sample].
  // With by_stretches false, a vector kernel makes every test on y at every
  // step, as it does when a pass finds other stretches than expected.
  void (*classify_rows)(const double* x, bool by_stretches, int* codes);
};

// Every kernel compiled into this build, in the order of preference (widest
// first); the scalar one is last.
std::span<const Kernel* const> compiled_kernels();

// The first (widest) kernel whose cpu_feature the processor supports, as told by
// cpu_supports; the scalar kernel when none is.
const Kernel& choose_kernel(bool (*cpu_supports)(const char* feature));

// The kernel that sweep_pass sweeps with in this process: chosen by
// choose_kernel(this_cpu_supports) on first use and the same ever after. Every
// report of which kernel ran names this one, never a fresh choice.
const Kernel& kernel_in_use();

// Whether this processor and its operating system support the feature:
// "sse4.1" (x86), "avx2" and "avx512f" (x86-64), "asimd", or "sve128", "sve256"
// and "sve512" for SVE whose vectors are exactly that many bits long (aarch64),
// "vsx" (POWER).
bool this_cpu_supports(const char* feature);

// The answer on POWER, from the feature bits Linux gives a process
// (getauxval(AT_HWCAP)): apart, so that a test can ask it of any processor's.
bool power_hwcap_supports(const char* feature, unsigned long hwcap);

}  // namespace scenebench
