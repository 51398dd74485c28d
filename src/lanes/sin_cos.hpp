#pragma once

#include "target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// The sine and the cosine of one argument, as a lane type's routine for the
// pair returns them: one range reduction serves both.
template <class V>
struct SinCos {
  V sin, cos;
};

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
