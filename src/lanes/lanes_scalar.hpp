#pragma once

// One lane: a plain double, with the C library's libm sine and cosine, for the
// scalar kernel. Compiled for any processor. Its mask is a bool and its code an
// int, so that the predicates on lanes reduce to the scalar predicates made
// with the tests on y of a stretch as constants.

#include <cmath>
#include <cstdint>

#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Whether the one lane is in: a comparison's result, with the operators of a
// vector mask.
struct ScalarMask {
  bool in = false;
  constexpr ScalarMask() = default;
  constexpr ScalarMask(bool b) : in(b) {}  // implicit: a comparison is a mask

  friend ScalarMask operator&(ScalarMask a, ScalarMask b) { return a.in & b.in; }
  friend ScalarMask operator|(ScalarMask a, ScalarMask b) { return a.in | b.in; }
  friend ScalarMask operator~(ScalarMask a) { return !a.in; }
  friend ScalarMask& operator&=(ScalarMask& a, ScalarMask b) { return a = a & b; }
};

// The lane's region code.
struct ScalarCode {
  int code = 0;
  int operator[](int) const { return code; }
  friend ScalarCode operator|(ScalarCode a, ScalarCode b) { return {a.code | b.code}; }
  friend ScalarCode& operator|=(ScalarCode& a, ScalarCode b) { return a = a | b; }
};

struct ScalarLanes {
  static constexpr int WIDTH = 1;
  using Vec = double;
  using Mask = ScalarMask;
  using Codes = ScalarCode;
  using CodeSums = std::uint32_t;  // wraps by definition

  // libm's sine and cosine of one argument: the compiler may serve the pair
  // with one sincos, and never merges two evaluations (opaque.hpp).
  static Vec sin(Vec a) { return std::sin(a); }
  static Vec cos(Vec a) { return std::cos(a); }
  static Vec floor(Vec u) { return std::floor(u); }
  static Vec abs(Vec v) { return std::fabs(v); }
  static bool none(Mask m) { return !m.in; }
  static Mask all() { return true; }
  static double first(Vec v) { return v; }
  static Vec load(const double* v) { return v[0]; }

  static Codes with_code(Mask m, int code) { return {m.in ? code : 0}; }
  static void add_codes(CodeSums& sums, Codes codes) {
    sums += static_cast<std::uint32_t>(codes.code);
  }
  static std::int32_t total(CodeSums sums) { return static_cast<std::int32_t>(sums); }
};

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
