#pragma once

// Lane masks as the bits of an integer, one bit per lane, as AVX-512 keeps them
// in its mask registers. In a general-purpose register a mask costs the vector
// units nothing, and it survives a function call, across which the calling
// convention keeps no vector register: a kernel that calls its maths library
// at every step then neither spills its masks nor spends vector instructions
// on them, and leaves more room for the maths library's work in flight.

#include <bit>
#include <cstdint>

#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

template <int WIDTH>
struct LaneBits {
  static_assert(WIDTH <= 32);
  static constexpr std::uint32_t ALL = WIDTH == 32 ? ~0u : (1u << WIDTH) - 1;
  std::uint32_t bits;  // bit i: lane i; no bit at or above WIDTH

  friend LaneBits operator&(LaneBits a, LaneBits b) { return {a.bits & b.bits}; }
  friend LaneBits operator|(LaneBits a, LaneBits b) { return {a.bits | b.bits}; }
  friend LaneBits operator~(LaneBits a) { return {~a.bits & ALL}; }
  friend LaneBits& operator&=(LaneBits& a, LaneBits b) { return a = a & b; }
  friend LaneBits& operator|=(LaneBits& a, LaneBits b) { return a = a | b; }
};

// The region codes 0 to 4 of a step's lanes as three bit planes: lane i's code
// is the sum of 2^k over the planes k whose bit i is set. Joining the codes of
// disjoint regions is or-ing the planes, as for codes kept lane by lane.
template <int WIDTH>
struct LaneCodes {
  std::uint32_t planes[3];

  static LaneCodes of(LaneBits<WIDTH> lanes, int code) {
    return {{code & 1 ? lanes.bits : 0u, code & 2 ? lanes.bits : 0u, code & 4 ? lanes.bits : 0u}};
  }
  int operator[](int lane) const {
    int code = 0;
    for (int k = 0; k < 3; ++k) code += static_cast<int>((planes[k] >> lane) & 1u) << k;
    return code;
  }
  // The sum of all lanes' codes.
  std::uint32_t sum() const {
    return static_cast<std::uint32_t>(std::popcount(planes[0])) +
           2u * static_cast<std::uint32_t>(std::popcount(planes[1])) +
           4u * static_cast<std::uint32_t>(std::popcount(planes[2]));
  }
  friend LaneCodes operator|(LaneCodes a, LaneCodes b) {
    return {{a.planes[0] | b.planes[0], a.planes[1] | b.planes[1], a.planes[2] | b.planes[2]}};
  }
  friend LaneCodes& operator|=(LaneCodes& a, LaneCodes b) { return a = a | b; }
};

// Codes kept as bit planes, summed as one integer per sweep.
template <int WIDTH>
struct CodesInLaneBits {
  using Codes = LaneCodes<WIDTH>;
  using CodeSums = std::uint32_t;  // wraps by definition

  static Codes with_code(LaneBits<WIDTH> m, int code) { return Codes::of(m, code); }
  static void add_codes(CodeSums& sums, Codes codes) { sums += codes.sum(); }
  static std::int32_t total(CodeSums sums) { return static_cast<std::int32_t>(sums); }
};

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
