// The benchmark's work written as plainly as it can be: one classification per
// sample through the scalar predicates, libm's sine and cosine, the passes
// shared out by OpenMP with a sum reduction, and the same two-line report. It
// shares no code with scenebench and is the yardstick its speed is measured
// against (bench/compare_with_straightforward.sh). Built at -O2 with strict
// IEEE doubles: at -O3 GCC merges the repeated evaluations of the column's
// predicate, and the program would then do less than the prescribed work.

#include <cmath>
#include <cstdint>
#include <ctime>
#include <iostream>

namespace {

bool in_slotted_hemisphere(double x, double y, double z) {
  if (!(y < 0.0)) return false;
  const double q = (y * y + x * x) + z * z;
  if (!(q < 1.0)) return false;
  const bool in_slot = y < -0.4 && x < 0.1 && x > -0.1;
  return !in_slot;
}

bool in_helical_column(double x, double y, double z) {
  if (!(y > 0.0) || !(y < 1.75)) return false;
  const double a = 20.0 * y;
  const double d1 = 1.5 * x - 0.2 * std::sin(a);
  const double d2 = 1.5 * z - 0.2 * std::cos(a);
  return d1 * d1 + d2 * d2 < 0.5;
}

bool near_band_or_stripe(double x, double y) {
  if (std::fabs(0.5 - y) < 0.02) return true;
  if (!(y > 0.5)) return false;
  const double t = y - x;
  return std::fabs(t - std::floor(0.5 + t)) < 0.005;
}

bool in_band_or_stripes(double x, double y, double z) {
  return near_band_or_stripe(x, y) && !in_helical_column(x, y, z) &&
         !in_slotted_hemisphere(x, y, z);
}

bool in_upper_fill(double x, double y, double z) {
  return y > 0.5 && !in_band_or_stripes(x, y, z) && !in_helical_column(x, y, z);
}

int classify_point(double x, double y, double z) {
  if (in_slotted_hemisphere(x, y, z)) return 1;
  if (in_helical_column(x, y, z)) return 2;
  if (in_band_or_stripes(x, y, z)) return 3;
  if (in_upper_fill(x, y, z)) return 4;
  return 0;
}

// Sums wrap modulo 2^32, as the benchmark's do, without signed overflow.
std::uint32_t sweep_pass() {
  std::uint32_t sum = 0;
  for (double x = -1.5;;) {
    for (double y = -1.0;;) {
      sum += static_cast<std::uint32_t>(classify_point(x, y, 0.0));
      y += 0.001;
      if (!(y < 2.0)) break;
    }
    x += 0.001;
    if (!(x < 1.5)) break;
  }
  return sum;
}

}  // namespace

int main() {
  const std::time_t start = std::time(nullptr);
  std::uint32_t total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
  for (int pass = 0; pass < 100; ++pass) total += sweep_pass();
  const std::time_t end = std::time(nullptr);
  std::cout << "elapsed: " << std::difftime(end, start) << " seconds." << std::endl;
  std::cout << static_cast<std::int32_t>(total) << std::endl;
  return 0;
}
