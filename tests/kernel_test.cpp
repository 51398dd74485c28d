// Every kernel of the build that this processor runs meets the same
// expectations: the reference sum of a pass, classify_point's code at every
// sample, and the prescribed sines and cosines.

#include "kernels/kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/grid.hpp"
#include "kernels/y_stretches.hpp"
#include "math_probe.h"
#include "reference_scene.hpp"
#include "scene/scene.hpp"

namespace {

using namespace scenebench;

constexpr std::int32_t kPassSum = reference::PASS_SUM;

// The first rows of the groups of `lanes` rows that a kernel's sweep takes
// together: every group, or, where SCENEBENCH_KERNEL_TEST_ROW_GROUPS names a
// number N (under a slow emulator), N groups spread evenly over the pass, the
// first and the last among them.
std::vector<std::size_t> groups_to_compare(std::size_t rows, int lanes) {
  const std::size_t groups = rows / static_cast<std::size_t>(lanes);
  std::size_t wanted = groups;
  if (const char* text = std::getenv("SCENEBENCH_KERNEL_TEST_ROW_GROUPS")) {
    wanted = std::clamp<std::size_t>(std::strtoull(text, nullptr, 10), 2, groups);
  }
  std::vector<std::size_t> firsts;
  for (std::size_t k = 0; k < wanted; ++k) {
    firsts.push_back(k * (groups - 1) / (wanted - 1) * static_cast<std::size_t>(lanes));
  }
  return firsts;
}

}  // namespace

namespace scenebench {
void PrintTo(const Kernel* kernel, std::ostream* os) { *os << kernel->name; }
}  // namespace scenebench

namespace {

class EveryKernel : public testing::TestWithParam<const Kernel*> {
 protected:
  void SetUp() override {
    const Kernel& kernel = *GetParam();
    if (kernel.cpu_feature && !this_cpu_supports(kernel.cpu_feature)) {
      GTEST_SKIP() << "this processor lacks " << kernel.cpu_feature;
    }
  }
};

TEST_P(EveryKernel, AddsTheReferenceSumOfOnePass) {
  std::int32_t partial_sum = 0;
  GetParam()->sweep_pass(partial_sum);
  EXPECT_EQ(partial_sum, kPassSum);
  GetParam()->sweep_pass(partial_sum);
  EXPECT_EQ(partial_sum, 2 * kPassSum);
}

// Classifies the grid as the kernel sweeps it, one row per lane, and compares
// every code with the scalar classifier's: along the stretches a pass takes,
// and with every test on y made at every step. The classifier's codes of a
// group of rows are computed once for both.
TEST_P(EveryKernel, GivesClassifyPointsCodeAtEverySample) {
  const Kernel& kernel = *GetParam();
  const int lanes = kernel.lanes;
  std::vector<double> xs;
  for_each_row([&](double row_x) { xs.push_back(row_x); });
  std::vector<double> ys;
  for_each_sample_in_row([&](double y) { ys.push_back(y); });
  std::vector<int> codes(static_cast<std::size_t>(lanes) * ROW_SAMPLES), expected(codes.size());

  std::int64_t compared = 0, mismatches = 0;
  const std::vector<std::size_t> firsts = groups_to_compare(xs.size(), lanes);
  for (const std::size_t first : firsts) {
    for (int i = 0; i < lanes; ++i) {
      for (int j = 0; j < ROW_SAMPLES; ++j) {
        expected[i * ROW_SAMPLES + j] = classify_point(xs[first + i], ys[j], 0.0);
      }
    }
    for (const bool by_stretches : {true, false}) {
      kernel.classify_rows(&xs[first], by_stretches, codes.data());
      for (int i = 0; i < lanes; ++i) {
        for (int j = 0; j < ROW_SAMPLES; ++j) {
          ++compared;
          const int code = codes[i * ROW_SAMPLES + j], wanted = expected[i * ROW_SAMPLES + j];
          if (code != wanted && ++mismatches <= 5) {
            ADD_FAILURE() << "at (" << xs[first + i] << ", " << ys[j] << "), "
                          << (by_stretches ? "by stretches" : "tested at every step") << ": "
                          << code << " != " << wanted;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(compared, 2 * static_cast<std::int64_t>(firsts.size()) * lanes * ROW_SAMPLES);
}

// The stretches found at compile time are those a run finds, and cover a row.
TEST(YStretches, AreTheOnesARowHas) {
  EXPECT_TRUE(y_stretches_hold());
  int samples = 0;
  for (const YStretch& stretch : Y_STRETCHES) samples += stretch.samples;
  EXPECT_EQ(samples, ROW_SAMPLES);
  EXPECT_EQ(Y_STRETCH_COUNT, 7u) << "slot, hemisphere, column, band below and above 0.5, "
                                    "stripes, above the column";
}

// Lanes computed for a vector in which only some lanes need the evaluation may
// add a little work at the edges of the regions; none may be missing.
TEST_P(EveryKernel, AsksForThePrescribedSinesAndCosines) {
  if (!math_probe_interposes()) GTEST_SKIP() << "the probe counts nothing on this platform";
  // The reference's tally, once for every kernel: a whole pass of its own.
  static const auto prescribed =
      static_cast<unsigned long long>(reference::tally_pass().evaluations);
  std::int32_t partial_sum = 0;
  math_probe_reset();
  GetParam()->sweep_pass(partial_sum);
  const unsigned long long sines = math_probe_sine_values();
  EXPECT_EQ(math_probe_cosine_values(), sines);
  EXPECT_GE(sines, prescribed);
  EXPECT_LE(static_cast<double>(sines), 1.01 * static_cast<double>(prescribed));
  if (GetParam()->lanes == 1) {  // the scalar kernels: exactly the prescribed work
    EXPECT_EQ(sines, prescribed);
  }
}

// The distance from value to reference in units in the last place of reference.
double ulps(double value, double reference) {
  const double unit = std::nextafter(std::fabs(reference), INFINITY) - std::fabs(reference);
  return std::fabs(value - reference) / unit;
}

// The kernel's maths routine against the C library's sine and cosine, on the
// angles a pass asks for (20 y of every y of a row) and on random ones among
// them: within the routine's bound, plus the C library's own 1 ulp. The codes
// of a pass are checked exactly above; this says why they can be the same.
TEST_P(EveryKernel, GivesSinesAndCosinesWithinItsBound) {
  std::vector<double> angles;
  for_each_sample_in_row([&](double y) { angles.push_back(20.0 * y); });
  std::mt19937_64 random(20270105);
  std::uniform_real_distribution<double> among(0.0, angles.back());
  for (int i = 0; i < 10000; ++i) angles.push_back(among(random));
  const double bound = GetParam()->maths.ulp + 1.0;
  double worst = 0.0;
  for (const double a : angles) {
    double sine = 0.0, cosine = 0.0;
    GetParam()->sin_and_cos(a, sine, cosine);
    worst = std::max({worst, ulps(sine, std::sin(a)), ulps(cosine, std::cos(a))});
  }
  EXPECT_LE(worst, bound) << GetParam()->maths.entry;
}

INSTANTIATE_TEST_SUITE_P(Compiled, EveryKernel, testing::ValuesIn(compiled_kernels()),
                         [](const testing::TestParamInfo<const Kernel*>& info) {
                           return std::string(info.param->name);
                         });

// Linux's feature bits (AT_HWCAP) of a POWER8, which has VSX, and of a
// POWER6, which has AltiVec and no VSX: 64-bit, FPU, MMU, AltiVec, DFP, the
// ISA levels, and VSX on the POWER8.
constexpr unsigned long POWER6_HWCAP = 0x40000000 | 0x08000000 | 0x04000000 | 0x10000000 |
                                       0x00000400 | 0x00001000 | 0x00020000 | 0x00040000;
constexpr unsigned long POWER8_HWCAP = POWER6_HWCAP | 0x00000100 | 0x00000080;

TEST(ChooseKernel, PowerFeatureBits) {
  EXPECT_TRUE(power_hwcap_supports("vsx", POWER8_HWCAP));
  EXPECT_FALSE(power_hwcap_supports("vsx", POWER6_HWCAP));
  EXPECT_FALSE(power_hwcap_supports("avx2", POWER8_HWCAP));
#if defined(SCENEBENCH_VSX_KERNEL)
  EXPECT_STREQ(
      choose_kernel([](const char* f) { return power_hwcap_supports(f, POWER8_HWCAP); }).name,
      "vsx");
  EXPECT_STREQ(
      choose_kernel([](const char* f) { return power_hwcap_supports(f, POWER6_HWCAP); }).name,
      "scalar");
#endif
}

// The features of a processor made up for a test of the choice.
std::vector<std::string> made_up_features;
bool made_up_supports(const char* feature) {
  return std::find(made_up_features.begin(), made_up_features.end(), feature) !=
         made_up_features.end();
}

TEST(ChooseKernel, TakesTheWidestKernelTheProcessorRuns) {
  const auto no_features = [](const char*) { return false; };
  const auto every_feature = [](const char*) { return true; };
  const std::span<const Kernel* const> kernels = compiled_kernels();
  EXPECT_STREQ(choose_kernel(no_features).name, "scalar");
  EXPECT_STREQ(choose_kernel(every_feature).name, kernels.front()->name);
  EXPECT_EQ(kernels.back()->cpu_feature, nullptr) << "the scalar kernel runs anywhere";
  for (std::size_t i = 1; i < kernels.size(); ++i) {
    EXPECT_GE(kernels[i - 1]->lanes, kernels[i]->lanes) << "widest first";
  }
  // Each kernel's feature, alone, and with every later kernel's (as AVX-512F
  // comes with AVX2), chooses the first kernel of that feature: of two with
  // one feature (the AVX-512 kernels of two maths libraries), the earlier.
  for (std::size_t i = 0; i + 1 < kernels.size(); ++i) {
    const Kernel* first = *std::find_if(kernels.begin(), kernels.end(), [&](const Kernel* k) {
      return std::string_view(k->cpu_feature ? k->cpu_feature : "") == kernels[i]->cpu_feature;
    });
    made_up_features = {kernels[i]->cpu_feature};
    EXPECT_STREQ(choose_kernel(made_up_supports).name, first->name);
    for (std::size_t j = i + 1; j + 1 < kernels.size(); ++j) {
      made_up_features.emplace_back(kernels[j]->cpu_feature);
    }
    EXPECT_STREQ(choose_kernel(made_up_supports).name, first->name);
  }
}

}  // namespace
