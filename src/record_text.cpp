// The record text: a value as the 16 characters of one reply record.
#include "record_text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "saturate.h"

namespace {

// Longest fraction: 10^10 is the largest power of ten a float holds exactly, which the
// scaling below relies on. Sign, ten integer digits, '.', the fraction and the trailing
// '0' fit the record buffer with a byte to spare.
constexpr int maxAfterpoint = 10;
static_assert(1 + 10 + 1 + maxAfterpoint + 1 <= recordBufferLength);

// Powers of ten as floats, all exact: 10^k = 2^k * 5^k and 5^10 < 2^24.
constexpr float floatPowerOfTen[maxAfterpoint + 1] = {1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F,
                                                      1e6F, 1e7F, 1e8F, 1e9F, 1e10F};
// The last entry stops the width search at ten digits: no int reaches it.
constexpr uint32_t powerOfTen[11] = {1,       10,       100,       1000,       10000,     100000,
                                     1000000, 10000000, 100000000, 1000000000, 0xFFFFFFFF};

// "00" to "99": two digits per division, half the divisions of one at a time.
constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// Writes the decimal digits of x < 2^31, left-filled with '0' to at least minDigits
/// (x = 0 gives minDigits '0's), then one '0' after them; returns the end of the digits.
char* writeDigits(uint32_t x, int minDigits, char* out) {
  int width = minDigits;
  while (x >= powerOfTen[width]) width++;
  char* const end = out + width;
  *end = '0';
  char* p = end;
  for (int pairs = width / 2; pairs != 0; pairs--, x /= 100) {
    p -= 2;
    std::memcpy(p, &digitPairs[std::size_t{2} * (x % 100)], 2);
  }
  if ((width & 1) != 0) p[-1] = static_cast<char>('0' + x);  // x < 10 here
  return end;
}

/// The record of most values and of the short runs' lengths: afterpoint 7 and |n| < 10,
/// so one integer digit and, unless the fraction rounds up to 10^7, exactly seven
/// fraction digits; the same operations on the value as the general path below, the
/// digits without its width search and loops, and the sign without a branch (signs come
/// in no order a predictor could learn). Returns false, having written nothing, for
/// every other case.
inline bool writeShortRecord(float n, char* res, int afterpoint) {
  if (!(afterpoint == 7 && n < 10.0F && n > -10.0F)) return false;  // false for NaN
  const bool negative = n < 0;
  // Negations by masks: a selection of them still compiles to a branch.
  const auto mask = static_cast<uint32_t>(-static_cast<int32_t>(negative));
  // Plain conversions: |n| < 10 and 0 <= scaled <= 10^7 here, nothing to saturate.
  const auto ipart =
      static_cast<uint32_t>((static_cast<uint32_t>(static_cast<int32_t>(n)) ^ mask) - mask);
  n = std::bit_cast<float>(std::bit_cast<uint32_t>(n) ^ (mask & 0x80000000U));
  const float fpart = n - static_cast<float>(ipart);
  const float scaled = fpart * floatPowerOfTen[7];
  const auto f = static_cast<uint32_t>(static_cast<int32_t>(scaled));
  if (f >= 10000000U) return false;

  *res = '-';
  char* const out = res + (negative ? 1 : 0);
  out[0] = static_cast<char>('0' + ipart);
  out[1] = '.';
  const uint32_t f1 = f / 100;
  const uint32_t f2 = f1 / 100;
  out[2] = static_cast<char>('0' + f2 / 100);
  std::memcpy(out + 3, &digitPairs[std::size_t{2} * (f2 % 100)], 2);
  std::memcpy(out + 5, &digitPairs[std::size_t{2} * (f1 % 100)], 2);
  std::memcpy(out + 7, &digitPairs[std::size_t{2} * (f % 100)], 2);
  out[9] = '0';
  return true;
}

/// Writes the 16-character record of a value whose integer part does not fit an int:
/// a correctly rounded decimal mantissa with a two-digit exponent ("2.1474836480e+09"),
/// computed from the float's bits so every build writes the same bytes.
[[gnu::noinline]] void writeLargeValue(float n, char* res) {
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

}  // namespace

void ftoa(float n, char* res, int afterpoint) {
  if (writeShortRecord(n, res, afterpoint)) return;
  if (n >= 2147483648.0F || n <= -2147483648.0F) {  // false for NaN
    writeLargeValue(n, res);
    return;
  }
  if (afterpoint > maxAfterpoint) afterpoint = maxAfterpoint;
  if (afterpoint < 0) afterpoint = 0;

  int ipart = saturatingToInt32(n);
  if (n < 0) {  // -0.0 and NaN get no sign
    *res++ = '-';
    ipart = -ipart;
    n = -n;
  }
  // Exact: ipart is n truncated, so the difference needs no rounding.
  const float fpart = n - static_cast<float>(ipart);
  char* const point = writeDigits(static_cast<uint32_t>(ipart), 1, res);
  if (afterpoint != 0) {
    *point = '.';
    // One rounding of the exact product. Both factors have at most 24 significant bits,
    // so a double product would be exact and its rounding to single precision this same
    // rounding: no double arithmetic is needed for the same bits.
    const float scaled = fpart * floatPowerOfTen[afterpoint];
    writeDigits(static_cast<uint32_t>(saturatingToInt32(scaled)), afterpoint, point + 1);
  }
}

int intToStr(int x, char str[], int d) {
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

void reverse(char* str, int len) {
  for (int j = 0; j < len - 1 - j; j++) {
    const char t = str[j];
    str[j] = str[len - 1 - j];
    str[len - 1 - j] = t;
  }
}
