#pragma once

// A vector kernel's pass split in two, for a kernel whose lanes are made of
// RegisterLanes' registers (groups, lane_groups.hpp, or pairs, lane_pair.hpp):
//
// - from a table: the pass with its sines and cosines read from a table
//   instead of asked of the maths library, with the same codes, branches and
//   sums: the kernel's own time. The table holds, for every y of a row, 20y and
//   the maths library's sine and cosine of it; lookups follow the sweep's
//   order, so each costs a compare or two and a load.
// - the maths alone: the maths library calls of one pass and nothing else, the
//   same calls with the same arguments in the same order: the floor that the
//   maths library sets under the kernel. A recording pass of the real kernel
//   notes the angle of every call for a sine and a cosine (all lanes of a call
//   share y); the timed function replays them, by RegisterLanes' routine for the pair
//   where it has one, else its sine and then its cosine.
//
// Include in one file per instruction set, compiled for it; each such file has
// copies of its own of what is here. For measurement only.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/sin_cos.hpp"
#include "kernels/grid.hpp"
#include "kernels/sweep_lanes.hpp"
#include "kernels/wrapping.hpp"

namespace {

struct Entry {
  double angle, sine, cosine;
};

// Set before each timed pass. The benchmark runs on one thread.
const Entry* entries;
std::size_t cursor;

// The entry of angle a: the last one found, or one further on, as the sweep
// steps y upwards; from the start again for a new group of rows. Every angle
// a sweep asks for is in the table.
inline const Entry& lookup(double a) {
  if (entries[cursor].angle != a) [[unlikely]] {
    if (a < entries[cursor].angle) cursor = 0;
    while (entries[cursor].angle != a) ++cursor;
  }
  return entries[cursor];
}

// RegisterLanes' lanes with their sines and cosines from the table: each register
// looks its values up, as each has its own call.
template <class RegisterLanes>
struct TableLanes : RegisterLanes {
  using Vec = typename RegisterLanes::Vec;
  static scenebench::SinCos<Vec> sin_cos(Vec a) {
    const Entry& entry = lookup(RegisterLanes::first(a));
    return {Vec{} + entry.sine, Vec{} + entry.cosine};
  }
};

// One pass of Kernel<TableLanes<RegisterLanes>>, the kernel's lanes over table lanes.
template <template <class> class Kernel, class RegisterLanes>
void sweep_pass_from_table(std::int32_t& partial_sum) {
  static const std::vector<Entry> table = [] {  // built before the first timed pass
    std::vector<Entry> built;
    scenebench::for_each_sample_in_row([&](double y) {
      const double a = 20.0 * y;
      const auto [sine, cosine] =
          scenebench::sin_and_cos<RegisterLanes>(typename RegisterLanes::Vec{} + a);
      built.push_back({a, RegisterLanes::first(sine), RegisterLanes::first(cosine)});
    });
    return built;
  }();
  entries = table.data();
  cursor = 0;
  scenebench::sweep_pass_lanes<Kernel<TableLanes<RegisterLanes>>>(partial_sum);
}

// The angles of one pass's calls, one per register's call, while a recording
// pass runs.
std::vector<double>* recording;

// RegisterLanes' lanes, noting the angle of every call.
template <class RegisterLanes>
struct RecordingLanes : RegisterLanes {
  using Vec = typename RegisterLanes::Vec;
  static scenebench::SinCos<Vec> sin_cos(Vec a) {
    for (int i = 1; i < RegisterLanes::WIDTH; ++i) {
      if (!(a[i] == a[0])) {
        std::fputs("kernel_bench: the lanes of a maths call differ\n", stderr);
        std::abort();
      }
    }
    recording->push_back(a[0]);
    return scenebench::sin_and_cos<RegisterLanes>(a);
  }
};

// The maths library calls of one pass of Kernel<RegisterLanes>, replayed.
template <template <class> class Kernel, class RegisterLanes>
void maths_of_pass_alone(std::int32_t& partial_sum) {
  static const std::vector<double> angles = [] {  // recorded before the first timed pass
    std::vector<double> recorded;
    recording = &recorded;
    std::int32_t recording_sum = 0;
    scenebench::sweep_pass_lanes<Kernel<RecordingLanes<RegisterLanes>>>(recording_sum);
    recording = nullptr;
    return recorded;
  }();
  typename RegisterLanes::Vec results{};
  // As the kernel evaluates a column: register after register, each its sine
  // and cosine.
  for (const double angle : angles) {
    const auto [sine, cosine] =
        scenebench::sin_and_cos<RegisterLanes>(typename RegisterLanes::Vec{} + angle);
    results = results + (sine + cosine);
  }
  // Keeps the results.
  partial_sum = scenebench::wrapping_add(partial_sum, RegisterLanes::first(results) > 0.0 ? 1 : 0);
}

}  // namespace
