// The AVX2 kernel with its sines and cosines read from a table instead of asked
// of the maths library: the same codes, branches and sums, so that the time of
// a pass splits into the maths library's share and the kernel's own. The table
// holds, for every y of a row, 20y and libmvec's sine and cosine of it; lookups
// follow the sweep's order, so each costs a compare or two and a load.
// Compiled for AVX2; for measurement only.

#include <cstddef>
#include <vector>

#include "avx2_pass_split.hpp"
#include "grid.hpp"
#include "lanes_avx2.hpp"
#include "sweep_lanes.hpp"

namespace {

struct Entry {
  double angle, sine, cosine;
};

std::vector<Entry> build_table() {
  std::vector<Entry> entries;
  scenebench::for_each_sample_in_row([&](double y) {
    const double a = 20.0 * y;
    const auto as = _mm256_set1_pd(a);
    entries.push_back({a, _ZGVdN4v_sin(as)[0], _ZGVdN4v_cos(as)[0]});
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

// Each register of the pair looks its values up, as each has its own call.
struct Avx2TableLanes : scenebench::Avx2Lanes {
  static Vec sin(Vec a) {
    return {_mm256_set1_pd(lookup(a.low[0]).sine), _mm256_set1_pd(lookup(a.high[0]).sine)};
  }
  static Vec cos(Vec a) {
    return {_mm256_set1_pd(lookup(a.low[0]).cosine), _mm256_set1_pd(lookup(a.high[0]).cosine)};
  }
};

}  // namespace

void sweep_pass_avx2_from_table(std::int32_t& partial_sum) {
  static const std::vector<Entry> table = build_table();  // built before the first timed pass
  entries = table.data();
  cursor = 0;
  scenebench::sweep_pass_lanes<Avx2TableLanes>(partial_sum);
}
