// The record text as it was written with double arithmetic for the fraction: the
// reference the single-precision ftoa must match byte for byte. Test code only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

/// Writes the 16-character record of a value whose integer part does not fit an int: the
/// float's exact value rounded to nearest, ties to even, to as many significant digits as
/// fill 16 characters with "d." and "e+XX". Written by the C library's printf, which
/// rounds the exact binary value correctly, so it is no copy of the code it checks.
inline void writeLargeValue(float n, char* res) {
  const bool negative = std::signbit(n);
  if (std::isinf(n)) {  // strtod stops after "inf"
    char* out = res;
    if (negative) *out++ = '-';
    for (const char c : {'i', 'n', 'f'}) *out++ = c;
    while (out < res + recordLength) *out++ = '0';
    return;
  }
  const int kept = recordLength - (negative ? 1 : 0) - 2 - 4 + 1;
  char text[recordLength + 8];
  const int written = std::snprintf(text, sizeof text, "%.*e", kept - 1, static_cast<double>(n));
  // Two exponent digits always: 2^31 <= |n| < 2^128 gives exponents 09 to 38.
  if (written != recordLength) std::abort();
  std::memcpy(res, text, recordLength);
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
