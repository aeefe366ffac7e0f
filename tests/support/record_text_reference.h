// The record text as it was written with double arithmetic for the fraction: the
// reference the single-precision ftoa must match byte for byte. Test code only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "record_text.h"
#include "saturate.h"

namespace doublePath {

inline int intToStr(int x, char str[], int d);
inline void reverse(char* str, int len);

/// 10^k in double; exact for every k this system uses, and keeps libm's pow out of the image.
/// Returned through memory: a compiler that sees the constant narrows the double product
/// to one single-precision product (GCC does), and the reference would be the new code.
inline double powerOfTen(int k) {
  double p = 1.0;
  for (int i = 0; i < k; i++) p *= 10.0;
  for (int i = 0; i > k; i--) p /= 10.0;
  volatile double opaque = p;
  return opaque;
}

// Longest fraction for which sign, ten integer digits, '.', the fraction and
// intToStr's trailing '0' still fit the record buffer.
constexpr int maxAfterpoint = recordBufferLength - 13;

/// Writes the 16-character record of a value whose integer part does not fit an int:
/// a correctly rounded decimal mantissa with a two-digit exponent ("2.1474836480e+09"),
/// computed from the float's bits so every build writes the same bytes.
inline void writeLargeValue(float n, char* res) {
  const uint32_t bits = std::bit_cast<uint32_t>(n);
  const bool negative = (bits >> 31) != 0;
  char* out = res;
  if (negative) *out++ = '-';
  const uint32_t biasedExp = (bits >> 23) & 0xFF;
  if (biasedExp == 0xFF) {  // infinity; strtod stops after "inf"
    for (const char c : {'i', 'n', 'f'}) *out++ = c;
    while (out < res + recordLength) *out++ = '0';
    return;
  }

  // |n| = mantissa * 2^shift with shift >= 8 here; build it in 32-bit limbs (value < 2^128).
  constexpr int limbCount = 5;
  uint32_t limbs[limbCount] = {};
  const uint32_t mantissa = (bits & 0x7FFFFF) | 0x800000;
  const int shift = static_cast<int>(biasedExp) - 127 - 23;
  const uint64_t wide = static_cast<uint64_t>(mantissa) << (shift % 32);
  limbs[shift / 32] = static_cast<uint32_t>(wide);
  limbs[shift / 32 + 1] = static_cast<uint32_t>(wide >> 32);

  // Decimal digits, least significant first, by repeated division by 10.
  char digits[40];
  int digitCount = 0;
  for (;;) {
    bool zero = true;
    uint64_t rem = 0;
    for (int i = limbCount - 1; i >= 0; i--) {
      const uint64_t cur = (rem << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
      if (limbs[i] != 0) zero = false;
    }
    digits[digitCount++] = static_cast<char>(rem);
    if (zero) break;
  }
  for (int j = 0; j < digitCount / 2; j++) std::swap(digits[j], digits[digitCount - 1 - j]);

  // Significant digits that fill 16 characters with "d." and "e+XX".
  const int kept = recordLength - (negative ? 1 : 0) - 2 - 4 + 1;
  int exponent = digitCount - 1;
  char mant[recordLength];
  for (int j = 0; j < kept; j++) mant[j] = j < digitCount ? digits[j] : char{0};
  if (digitCount > kept) {  // round to nearest, ties to even
    const char first = digits[kept];
    bool restNonZero = false;
    for (int j = kept + 1; j < digitCount; j++) restNonZero = restNonZero || digits[j] != 0;
    const bool up = first > 5 || (first == 5 && (restNonZero || (mant[kept - 1] & 1) != 0));
    if (up) {
      int j = kept - 1;
      while (j >= 0 && mant[j] == 9) mant[j--] = 0;
      if (j >= 0) {
        mant[j] = static_cast<char>(mant[j] + 1);
      } else {
        mant[0] = 1;
        exponent++;
      }
    }
  }

  *out++ = static_cast<char>('0' + mant[0]);
  *out++ = '.';
  for (int j = 1; j < kept; j++) *out++ = static_cast<char>('0' + mant[j]);
  *out++ = 'e';
  *out++ = '+';
  *out++ = static_cast<char>('0' + exponent / 10);
  *out++ = static_cast<char>('0' + exponent % 10);
}

inline void ftoa(float n, char* res, int afterpoint) {
  if (n >= 2147483648.0F || n <= -2147483648.0F) {  // false for NaN
    writeLargeValue(n, res);
    return;
  }
  if (afterpoint > maxAfterpoint) afterpoint = maxAfterpoint;

  int ipart = saturatingToInt32(n);
  if (n < 0) {  // -0.0 and NaN get no sign
    *res++ = '-';
    ipart = -ipart;
    n = -n;
  }
  if (ipart == 0) *res++ = '0';
  float fpart = n - static_cast<float>(ipart);
  const int i = intToStr(ipart, res, 0);
  if (afterpoint != 0) {
    res[i] = '.';
    fpart = static_cast<float>(static_cast<double>(fpart) * powerOfTen(afterpoint));
    intToStr(saturatingToInt32(fpart), res + i + 1, afterpoint);
  }
}

inline int intToStr(int x, char str[], int d) {
  int i = 0;
  while (x != 0) {
    str[i++] = static_cast<char>('0' + x % 10);
    x = x / 10;
  }
  while (i < d) str[i++] = '0';
  reverse(str, i);
  str[i] = '0';
  return i;
}

inline void reverse(char* str, int len) {
  for (int j = 0; j < len - 1 - j; j++) {
    const char t = str[j];
    str[j] = str[len - 1 - j];
    str[len - 1 - j] = t;
  }
}

}  // namespace doublePath

namespace doublePath {

/// Whether ftoa fills a '0'-filled record buffer exactly as the double path does, every
/// byte of the buffer compared (the text, the trailing '0' and what lies beyond).
inline bool sameRecord(float v, int afterpoint) {
  char mine[recordBufferLength];
  char reference[recordBufferLength];
  std::memset(mine, '0', sizeof mine);
  std::memset(reference, '0', sizeof reference);
  ::ftoa(v, mine, afterpoint);
  ftoa(v, reference, afterpoint);
  return std::memcmp(mine, reference, sizeof mine) == 0;
}

}  // namespace doublePath
