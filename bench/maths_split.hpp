#pragma once

// What the table and the maths-alone measurements of every instruction set
// share: the table of a row's sines and cosines and its lookup, and the
// recording of the angles a pass asks the maths library for. Each file that
// includes it is compiled for its instruction set and has copies of its own.

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "grid.hpp"

namespace {

// For every y of a row, 20y and the maths library's sine and cosine of it.
struct Entry {
  double angle, sine, cosine;
};

// The table, through Register's sine and cosine (Register::Vec, sin, cos and
// first, as a lane type of one register has them).
template <class Register>
std::vector<Entry> build_table() {
  std::vector<Entry> entries;
  scenebench::for_each_sample_in_row([&](double y) {
    const double a = 20.0 * y;
    const typename Register::Vec as = typename Register::Vec{} + a;
    entries.push_back({a, Register::first(Register::sin(as)), Register::first(Register::cos(as))});
  });
  return entries;
}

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

// The angles of one pass's sine calls, one per register, while a recording pass
// runs.
std::vector<double>* recording;

// Notes the angle of a sine call of `width` lanes, which all share y.
template <class Vec>
void record_angle(const Vec& a, int width) {
  for (int i = 1; i < width; ++i) {
    if (!(a[i] == a[0])) {
      std::fputs("maths_split: the lanes of a call differ\n", stderr);
      std::abort();
    }
  }
  recording->push_back(a[0]);
}

// The angles of one pass of sweep_pass, whose lanes call record_angle for
// every sine: every cosine follows on the same angle.
inline std::vector<double> record_pass(void (*sweep_pass)(std::int32_t&)) {
  std::vector<double> angles;
  recording = &angles;
  std::int32_t partial_sum = 0;
  sweep_pass(partial_sum);
  recording = nullptr;
  return angles;
}

}  // namespace
