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

// Where a kernel's sines and cosines come from.
struct MathsRoutine {
  const char* library;  // "libm", "libmvec" or "SLEEF"
  const char* entry;    // what a pass calls: "Sleef_sincosd8_u35avx512f", "sin and cos"
  double ulp;           // the library's bound on their error, in units in the last place
};

// The C library's sine and cosine, which the scalar kernels call (GCC
// serves the pair with one sincos): within 1 ulp in glibc.
inline constexpr MathsRoutine LIBM_SIN_AND_COS = {"libm", "sin and cos", 1.0};

struct Kernel {
  const char* name;
  // What the processor must support (see this_cpu_supports), or nullptr.
  const char* cpu_feature;
  MathsRoutine maths;
  int lanes;
  // One pass of the grid, added to partial_sum.
  void (*sweep_pass)(std::int32_t& partial_sum);
  // For tests: the code of every sample of the `lanes` rows x[0], x[1], ...,
  // computed as a pass computes it, into codes[row * ROW_SAMPLES + sample].
  // With by_stretches false, a vector kernel makes every test on y at every
  // step, as it does when a pass finds other stretches than expected.
  void (*classify_rows)(const double* x, bool by_stretches, int* codes);
  // For tests: the sine and the cosine of angle in every lane, as the
  // kernel's maths routine gives them to a pass (its first lane's).
  void (*sin_and_cos)(double angle, double& sine, double& cosine);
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
