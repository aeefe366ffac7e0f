// The short record: |value| < 10 gives one integer digit, the point and seven fraction
// digits, the rest '0' (a minus first when negative). The same float operations on the
// value as the node's writer, in the same order, so the same digits; the digits
// themselves come from a few multiplications on one 64-bit word. Every value outside
// that form (larger, NaN, a fraction that rounds up to a whole unit) takes ftoa.
#include "record_writer.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "record_text.h"
#include "wire.h"

namespace model {
namespace {

constexpr int fractionDigits = 7;
constexpr uint32_t fractionScale = 10000000;  // 10^fractionDigits
constexpr uint64_t zeros = 0x3030303030303030u;

// The eight decimal digits of x < 10^8 as ASCII, the most significant in the lowest
// byte (first in memory): two halves of four digits, each split into pairs, each pair
// into digits, by multiplications that divide exactly in that range.
uint64_t eightDigits(uint32_t x) {
  uint64_t v = (x / 10000) | (static_cast<uint64_t>(x % 10000) << 32);
  const uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007Fu;  // v / 100 per half
  v = hundreds | ((v - hundreds * 100) << 16);
  const uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Fu;  // v / 10 per pair
  v = tens | ((v - tens * 10) << 8);
  return v + zeros;
}

// The short record's integer digit and fraction digits of |n|, as the node's writer
// computes them, or false for a value outside the short form.
[[gnu::always_inline]] inline bool shortParts(float n, uint32_t& ipart, uint32_t& fraction) {
  if (!(n < 10.0F && n > -10.0F)) return false;  // false for NaN
  const bool negative = n < 0;
  const auto whole = static_cast<int32_t>(n);
  ipart = static_cast<uint32_t>(negative ? -whole : whole);
  const float magnitude = negative ? -n : n;
  const float fpart = magnitude - static_cast<float>(ipart);
  const float scaled = fpart * static_cast<float>(fractionScale);
  fraction = static_cast<uint32_t>(static_cast<int32_t>(scaled));
  return fraction < fractionScale;
}

// The short record's two words, or false for a value outside the short form.
bool shortRecord(float n, uint64_t& low, uint64_t& high) {
  uint32_t ipart = 0;
  uint32_t fraction = 0;
  if (!shortParts(n, ipart, fraction)) return false;
  // digits: the seven fraction digits in bytes 0..6 (the leading '0' of eight dropped).
  const uint64_t digits = eightDigits(fraction) >> 8;
  low = ('0' + ipart) | (uint64_t{'.'} << 8) | (digits << 16);
  high = (digits >> 48) | (zeros << 8);
  if (n < 0) {
    high = (high << 8) | (low >> 56);
    low = '-' | (low << 8);
  }
  return true;
}

}  // namespace

void writeRecord(float value, char* record) {
  uint64_t low = 0;
  uint64_t high = 0;
  if (shortRecord(value, low, high)) {
    static_assert(wire_format::recordLength == 2 * sizeof low);
    std::memcpy(record, &low, sizeof low);
    std::memcpy(record + sizeof low, &high, sizeof high);
    return;
  }
  char text[recordBufferLength];
  std::memset(text, '0', sizeof text);
  ftoa(value, text, fractionDigits);
  std::memcpy(record, text, wire_format::recordLength);
}

bool recordValue(float value, double& read) {
  uint32_t ipart = 0;
  uint32_t fraction = 0;
  if (shortParts(value, ipart, fraction)) {
    // At most eight digits: exact as a double, and so is 10^7, so one division is the
    // correctly rounded value of the decimal, which is what strtod returns.
    const double magnitude =
        static_cast<double>(ipart * fractionScale + fraction) / static_cast<double>(fractionScale);
    read = value < 0 ? -magnitude : magnitude;
    return true;
  }
  // A whole number below 2^31 (a run's length) is written with a zero fraction: it
  // reads back as itself.
  if (std::fabs(value) < 2147483648.0F && value == std::trunc(value)) {
    read = value;
    return true;
  }
  char record[wire_format::recordLength];
  writeRecord(value, record);
  return wire::parseRecord(
      std::span(reinterpret_cast<const uint8_t*>(record), wire_format::recordLength), read);
}

}  // namespace model
