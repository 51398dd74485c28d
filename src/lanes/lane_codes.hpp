#pragma once

// The region codes of a step's lanes, kept in the lanes of a vector mask: a
// lane's code is its mask (all ones) and the code, and a sweep adds the codes
// up lane by lane, with no horizontal sum per step. Lane types whose masks are
// vectors take these from here; each lane type says how it keeps its codes:
//
//   Codes      the codes of one step's lanes, with `|` to join disjoint
//              regions' codes, and [i] for lane i's code;
//   CodeSums   the sums of a sweep's codes;
//   with_code(mask, code), add_codes(sums, codes), total(sums).

#include <cstdint>

#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

template <class Mask, int WIDTH>
struct CodesInVectorLanes {
  using Codes = Mask;
  using CodeSums = Mask;  // one sum per lane, at most 4 * 3001

  static Codes with_code(Mask m, int code) { return m & code; }
  static void add_codes(CodeSums& sums, Codes codes) { sums += codes; }
  static std::int32_t total(const CodeSums& sums) {
    std::int32_t sum = 0;  // at most 4 * 3001 * WIDTH: no overflow
    for (int i = 0; i < WIDTH; ++i) sum += static_cast<std::int32_t>(sums[i]);
    return sum;
  }
};

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
