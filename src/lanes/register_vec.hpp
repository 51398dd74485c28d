#pragma once

// One register of doubles (a GCC vector type: __m256d or __m512d without
// may_alias) with the arithmetic of a vector. A class rather than the bare
// register, so that its comparisons can yield bit masks: each instruction set
// defines them beside its lanes (lanes_avx2.hpp, lanes_avx512.hpp).

#include "base/opaque.hpp"
#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

template <class Register>
struct RegisterVec {
  Register v;

  double operator[](int i) const { return v[i]; }
  friend RegisterVec operator+(RegisterVec a, RegisterVec b) { return {a.v + b.v}; }
  friend RegisterVec operator-(RegisterVec a, RegisterVec b) { return {a.v - b.v}; }
  friend RegisterVec operator*(RegisterVec a, RegisterVec b) { return {a.v * b.v}; }
  friend RegisterVec operator+(RegisterVec a, double s) { return {a.v + s}; }
  friend RegisterVec operator-(RegisterVec a, double s) { return {a.v - s}; }
  friend RegisterVec operator*(RegisterVec a, double s) { return {a.v * s}; }
  friend RegisterVec operator+(double s, RegisterVec a) { return {s + a.v}; }
  friend RegisterVec operator-(double s, RegisterVec a) { return {s - a.v}; }
  friend RegisterVec operator*(double s, RegisterVec a) { return {s * a.v}; }
  friend RegisterVec& operator+=(RegisterVec& a, double s) { return a = a + s; }
};

template <class Register>
RegisterVec<Register> opaque(RegisterVec<Register> a) {
  return {opaque(a.v)};
}

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
