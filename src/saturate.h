// The one float-to-int conversion that may leave the int range.
#pragma once

#include <cstdint>
#include <limits>

/// Truncates toward zero; values beyond the int32 range give its nearest end, NaN gives 0.
/// (A plain cast is undefined behaviour out of range, and x86 and ARM disagree on it.)
constexpr int32_t saturatingToInt32(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0F) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0F) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
