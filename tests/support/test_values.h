// Small conversions the tests compare with.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

/// The bit pattern of a float: equal bits, not equal values (tells -0 from +0, keeps NaNs).
inline uint32_t bits(float v) {
  return std::bit_cast<uint32_t>(v);
}

/// The bytes of a text, as the host puts them on the line.
inline std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}
