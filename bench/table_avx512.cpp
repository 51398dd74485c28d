// The AVX-512 kernel with its sines and cosines read from a table instead of
// asked of the maths library, as table_avx2.cpp does for AVX2: the kernel's own
// time. Compiled for AVX-512F; for measurement only.

#include "lanes_avx512.hpp"
#include "maths_split.hpp"
#include "pass_split.hpp"
#include "sweep_lanes.hpp"

namespace {

// Each group's register looks its values up, as each has its own call.
struct Avx512TableLanes : scenebench::Avx512Lanes {
  static Vec sin(Vec a) { return {_mm512_set1_pd(lookup(a.v[0]).sine)}; }
  static Vec cos(Vec a) { return {_mm512_set1_pd(lookup(a.v[0]).cosine)}; }
};

}  // namespace

void sweep_pass_avx512_from_table(std::int32_t& partial_sum) {
  // Built before the first timed pass.
  static const std::vector<Entry> table = build_table<scenebench::Avx512Lanes>();
  entries = table.data();
  cursor = 0;
  scenebench::sweep_pass_lanes<scenebench::Avx512KernelLanes<Avx512TableLanes>>(partial_sum);
}
