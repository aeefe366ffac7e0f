// A 256-bit unsigned integer in fixed storage, for the exact decimal comparisons of the
// sample-field conversion. constexpr, so the compiler also builds the power-of-ten table
// with it. Every caller keeps its values below 2^256; nothing here allocates or loops
// more than a fixed number of times.
#pragma once

#include <bit>
#include <cstdint>

struct WideUint {
  static constexpr int limbCount = 8;
  static constexpr int bits = 32 * limbCount;
  uint32_t limb[limbCount] = {};  ///< least significant first

  constexpr WideUint() = default;
  constexpr explicit WideUint(uint64_t v) {
    limb[0] = static_cast<uint32_t>(v);
    limb[1] = static_cast<uint32_t>(v >> 32);
  }

  constexpr void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& l : limb) {
      const uint64_t cur = static_cast<uint64_t>(l) * factor + carry;
      l = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
  }

  /// Shifts by 0 <= n < 256 bits; the caller knows nothing is shifted out.
  constexpr void shiftLeft(int n) {
    const int whole = n / 32;
    const int part = n % 32;
    for (int i = limbCount - 1; i >= 0; i--) {
      const int from = i - whole;
      uint32_t v = from >= 0 ? limb[from] << part : 0;
      if (part != 0 && from - 1 >= 0) v |= limb[from - 1] >> (32 - part);
      limb[i] = v;
    }
  }

  /// Bits [n, n + 64) as a 64-bit word, for 0 <= n <= 192.
  [[nodiscard]] constexpr uint64_t bitsFrom(int n) const {
    uint64_t out = 0;
    for (int b = 63; b >= 0; b--) {
      const int at = n + b;
      out = (out << 1) | ((limb[at / 32] >> (at % 32)) & 1u);
    }
    return out;
  }

  [[nodiscard]] constexpr int bitLength() const {
    for (int i = limbCount - 1; i >= 0; i--) {
      if (limb[i] != 0) return 32 * i + 32 - std::countl_zero(limb[i]);
    }
    return 0;
  }

  constexpr void subtract(const WideUint& other) {  // *this >= other
    uint64_t borrow = 0;
    for (int i = 0; i < limbCount; i++) {
      const uint64_t cur = static_cast<uint64_t>(limb[i]) - other.limb[i] - borrow;
      limb[i] = static_cast<uint32_t>(cur);
      borrow = (cur >> 32) & 1u;
    }
  }

  /// -1, 0 or +1 as a is below, equal to or above b.
  [[nodiscard]] static constexpr int compare(const WideUint& a, const WideUint& b) {
    for (int i = limbCount - 1; i >= 0; i--) {
      if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
  }
};
