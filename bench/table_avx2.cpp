// The AVX2 kernel with its sines and cosines read from a table instead of asked
// of the maths library: the same codes, branches and sums, so that the time of
// a pass splits into the maths library's share and the kernel's own. Lookups
// follow the sweep's order, so each costs a compare or two and a load.
// Compiled for AVX2; for measurement only.

#include "lanes_avx2.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"
#include "sweep_lanes.hpp"

namespace {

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
  // Built before the first timed pass.
  static const std::vector<Entry> table = build_table<scenebench::Avx2Register>();
  entries = table.data();
  cursor = 0;
  scenebench::sweep_pass_lanes<Avx2TableLanes>(partial_sum);
}
