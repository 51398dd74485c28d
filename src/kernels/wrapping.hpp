#pragma once

#include <cstdint>

#include "base/target_namespace.hpp"

namespace scenebench {
inline namespace SCENEBENCH_TARGET {

// Signed 32-bit addition modulo 2^32. The sum is formed in unsigned arithmetic,
// which wraps by definition, and converted back, which is modular since C++20.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace SCENEBENCH_TARGET
}  // namespace scenebench
