// Sample fields to float in a few hundred instructions, bit for bit as (float)strtod.
//
// Why each step is exact
// ----------------------
// Decimal forms. A field holds at most 9 digits, so its number is x = m * 10^e with
// m < 10^9 < 2^32. The node has always stored RN24(RN53(x)): strtod rounds x to the
// nearest double, the cast rounds that double to the nearest float, ties to even each
// time. Two roundings can differ from one: x just beside a float midpoint rounds to the
// midpoint in double, and that tie then goes to the even float.
//
// Window. For m >= 1, e > 38 gives x >= 10^39 > 2^128: above the float overflow
// threshold 2^128 - 2^103 in double too, so +-inf. e < -54 gives x < 2^32 * 10^-55
// < 4.3e-46, well below 2^-150 = 7.006e-46 (half the smallest subnormal), so the double
// is below it too and the float is +-0. Only e in [-54, 38] needs work: 93 table rows.
//
// Approximation. Row e holds P = floor(10^e / 2^q), 2^63 <= P < 2^64. The top 64 bits W
// of the 96-bit product m * P give x = (W + d) * 2^b with 0 <= d < 3: the cut loses
// less than 1, and the row's error (below 1) times m is below 2 units of W.
//
// Rounding. W's top bit is 2^(b+63). Below 2^-150 (b + 63 <= -151) the result is +-0,
// from 2^128 on +-inf. In between, the float keeps W's top 24 bits (fewer when
// subnormal: its unit is 2^-149), so W = K * 2^L + R with R < 2^L and L in [40, 64].
// Let mid = 2^(L-1) (the float midpoint) and h = 2^10: x >= 2^-150 is a normal double,
// which keeps the top 53 of W's 64 bits, so h is half a double unit. Then
//   R + d <  mid - h   RN53(x) is below the midpoint: K;
//   R + d >  mid + h   above it: K + 1;
//   otherwise          RN53(x) is the midpoint (at exactly h the double tie goes to the
//                      midpoint, whose double mantissa is even): the even of K, K + 1.
// (When L = 64, mid = 2^63 is a power of two: below it lies the next binade down, but
// R = W >= 2^63, so only the upper boundary can matter.) Rounding K + 1 into the next
// binade, to the smallest normal, or past the largest float to inf falls out of adding
// K to the exponent field.
// Only R within 3 of mid - h or mid + h leaves the case open: then x is compared
// exactly with that boundary in 256-bit integers (m * 5^e against it, or m against it
// times 5^k, k = -e), which costs a fixed few hundred instructions more. (A run over
// every decimal value a nine-character field can write never needed it; it keeps the
// argument whole.)
//
// NaN. Whatever follows "nan", the result is the default quiet NaN with the field's
// sign: what glibc's strtod and the cast give for every nine-byte field (a payload of
// "nan(...)" fits in at most four characters, below the bits a float keeps).
//
// Hexadecimal forms. At most 7 hex digits: x = H * 2^t with H < 2^28, exact in W
// (d = 0). Fewer than 54 significant bits make x exact in double wherever it is normal;
// where it is not (x < 2^-1022), it is far below 2^-150 and gives +-0 either way.
//
// Cost bound. Every loop is bounded by the 9 bytes or by the fixed limb count; the
// slowest field goes through the exact comparison once.
#include "sample_field.h"

#include <array>
#include <bit>
#include <cstring>

#include "protocol.h"
#include "wide_uint.h"

namespace {

constexpr uint32_t signBit = 0x80000000u;
constexpr uint32_t infinityBits = 0x7F800000u;
constexpr uint32_t quietNanBits = 0x7FC00000u;

constexpr int minExponent = -54;
constexpr int maxExponent = 38;

struct PowerOfTen {
  uint64_t mantissa;  ///< top 64 bits of 10^e, truncated
  int exp2;           ///< 10^e = (mantissa + less than 1) * 2^exp2
};

constexpr PowerOfTen powerOfTen(int e) {
  WideUint ten(1);
  for (int i = 0; i < (e < 0 ? -e : e); i++) ten.multiply(10);
  const int length = ten.bitLength();
  if (e >= 0) {
    if (length <= 64) return {ten.bitsFrom(0) << (64 - length), length - 64};
    return {ten.bitsFrom(length - 64), length - 64};
  }
  // floor(2^(length + 63) / 10^k), by long division one bit at a time.
  WideUint rest(1);
  uint64_t quotient = 0;
  for (int i = 0; i < length + 63; i++) {
    rest.shiftLeft(1);
    quotient <<= 1;
    if (WideUint::compare(rest, ten) >= 0) {
      rest.subtract(ten);
      quotient |= 1;
    }
  }
  return {quotient, -(length + 63)};
}

constexpr auto powersOfTen = [] {
  std::array<PowerOfTen, maxExponent - minExponent + 1> table{};
  for (int e = minExponent; e <= maxExponent; e++) table[e - minExponent] = powerOfTen(e);
  return table;
}();

static_assert(powersOfTen[0 - minExponent].mantissa == 0x8000000000000000u);
static_assert(powersOfTen[0 - minExponent].exp2 == -63);
static_assert(powersOfTen[-1 - minExponent].mantissa == 0xCCCCCCCCCCCCCCCCu);
static_assert(powersOfTen[-1 - minExponent].exp2 == -67);
static_assert(powersOfTen[27 - minExponent].mantissa == 0xCECB8F27F4200F3Au);  // exact 10^27

/// Sign of a * 2^shiftA - b * 2^shiftB, for any values (the lengths decide first, so
/// no shift exceeds the 256 bits).
int compareScaled(WideUint a, int shiftA, WideUint b, int shiftB) {
  const int common = shiftA < shiftB ? shiftA : shiftB;
  shiftA -= common;
  shiftB -= common;
  const int lengthA = a.bitLength() + shiftA;
  const int lengthB = b.bitLength() + shiftB;
  if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
  if (lengthA == 0) return 0;
  if (shiftA > 0) a.shiftLeft(shiftA);
  if (shiftB > 0) b.shiftLeft(shiftB);
  return WideUint::compare(a, b);
}

void multiplyByPowerOfFive(WideUint& v, int k) {
  constexpr uint32_t fiveTo13 = 1220703125u;
  constexpr uint32_t small[13] = {1,     5,      25,      125,     625,      3125,     15625,
                                  78125, 390625, 1953125, 9765625, 48828125, 244140625};
  for (; k >= 13; k -= 13) v.multiply(fiveTo13);
  v.multiply(small[k]);
}

/// Magnitude bits of RN24(RN53(x)) for x = (word + d) * 2^exp2, word >= 2^63, where d is
/// 0 if exact, else in [0, 3) and the open cases are settled by exactCompare(boundary,
/// exp2), the sign of x - boundary * 2^exp2.
template <typename ExactCompare>
uint32_t roundTwice(uint64_t word, int exp2, bool exact, ExactCompare exactCompare) {
  const int top = exp2 + 63;  // x in [2^top, 2^(top+1))
  if (top <= -151) return 0;  // below 2^-150, in double too
  if (top >= 128) return infinityBits;
  const bool normal = top >= -126;
  const int dropped = normal ? 40 : -86 - top;  // 40 .. 64
  const uint64_t rest = dropped == 64 ? word : word & ((uint64_t{1} << dropped) - 1);
  uint32_t kept = dropped == 64 ? 0 : static_cast<uint32_t>(word >> dropped);
  const uint64_t mid = uint64_t{1} << (dropped - 1);
  constexpr uint64_t halfDoubleUnit = 1u << 10;
  constexpr uint64_t slack = 3;
  const uint64_t low = mid - halfDoubleUnit;
  const uint64_t high = mid + halfDoubleUnit;

  int side;  // -1 below the midpoint's double, 0 on it, +1 above
  if (exact) {
    side = rest < low ? -1 : (rest <= high ? 0 : 1);
  } else if (rest + slack <= low) {
    side = -1;
  } else if (rest < low) {
    side = exactCompare(word - rest + low, exp2) < 0 ? -1 : 0;
  } else if (rest + slack <= high) {
    side = 0;
  } else if (rest <= high) {
    side = exactCompare(word - rest + high, exp2) > 0 ? 1 : 0;
  } else {
    side = 1;
  }
  if (side > 0 || (side == 0 && (kept & 1u) != 0)) kept++;
  return normal ? (static_cast<uint32_t>(top + 126) << 23) + kept : kept;
}

// The parser runs on every field: its helpers stay inline even where the build
// optimises for size.
[[gnu::always_inline]] inline bool isSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
[[gnu::always_inline]] inline bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
[[gnu::always_inline]] inline int hexDigit(unsigned char c) {
  if (isDigit(c)) return c - '0';
  const unsigned char lower = c | 0x20;
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}
[[gnu::always_inline]] inline bool isLetter(unsigned char c, char lower) {
  return (c | 0x20) == lower;
}

/// The field's bytes, then zeros: a zero ends every form, and no look-ahead goes more
/// than two bytes past the last non-zero one, so no index needs a bound check.
using Text = unsigned char[sampleFieldLength + 3];

/// An optional sign and at least one digit at t[i + 1...], or nothing (i stays). The
/// value saturates far outside any window; i moves past the digits.
int optionalExponent(const Text& t, int& i) {
  int j = i + 1;
  const bool minus = t[j] == '-';
  if (minus || t[j] == '+') j++;
  if (!isDigit(t[j])) return 0;
  int value = 0;
  for (; isDigit(t[j]); j++) {
    if (value < 100000) value = value * 10 + (t[j] - '0');
  }
  i = j;
  return minus ? -value : value;
}

uint32_t hexBits(const Text& t, int i) {
  uint32_t mantissa = 0;  // at most 7 digits: below 2^28
  int fractionDigits = 0;
  bool point = false;
  for (;; i++) {
    const int digit = hexDigit(t[i]);
    if (digit >= 0) {
      mantissa = mantissa * 16 + static_cast<uint32_t>(digit);
      if (point) fractionDigits++;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  int exponent = 0;
  if (isLetter(t[i], 'p')) exponent = optionalExponent(t, i);
  if (mantissa == 0) return 0;
  const int shift = std::countl_zero(static_cast<uint64_t>(mantissa));
  return roundTwice(static_cast<uint64_t>(mantissa) << shift, exponent - 4 * fractionDigits - shift,
                    true, [](uint64_t, int) { return 0; });
}

}  // namespace

int compareDecimalExactly(uint32_t digits, int exponent, uint64_t boundary, int exp2) {
  WideUint value(digits);
  WideUint bound(boundary);
  if (exponent >= 0) {  // digits * 5^e * 2^e
    multiplyByPowerOfFive(value, exponent);
    return compareScaled(value, exponent, bound, exp2);
  }
  // digits against boundary * 5^k * 2^(exp2 + k), k = -exponent
  multiplyByPowerOfFive(bound, -exponent);
  return compareScaled(value, 0, bound, exp2 - exponent);
}

float decimalToFloat(uint32_t digits, int exponent, bool negative) {
  const uint32_t sign = negative ? signBit : 0;
  if (digits == 0 || exponent < minExponent) return std::bit_cast<float>(sign);
  if (exponent > maxExponent) return std::bit_cast<float>(sign | infinityBits);

  const PowerOfTen& p = powersOfTen[exponent - minExponent];
  const uint64_t low = static_cast<uint64_t>(digits) * static_cast<uint32_t>(p.mantissa);
  const uint64_t high = static_cast<uint64_t>(digits) * (p.mantissa >> 32) + (low >> 32);
  const int shift = std::countl_zero(high);  // 0 .. 32: the product is at least 2^63
  const uint64_t word = (high << shift) | ((low & 0xFFFFFFFFu) << shift >> 32);
  const int exp2 = p.exp2 + 32 - shift;
  const uint32_t bits = roundTwice(word, exp2, false, [&](uint64_t boundary, int boundaryExp2) {
    return compareDecimalExactly(digits, exponent, boundary, boundaryExp2);
  });
  return std::bit_cast<float>(sign | bits);
}

float sampleFieldValue(const char* field) {
  Text t = {};
  std::memcpy(t, field, sampleFieldLength);
  int i = 0;
  while (isSpace(t[i])) i++;
  const bool negative = t[i] == '-';
  if (negative || t[i] == '+') i++;
  const uint32_t sign = negative ? signBit : 0;

  if (isLetter(t[i], 'i') && isLetter(t[i + 1], 'n') && isLetter(t[i + 2], 'f')) {
    return std::bit_cast<float>(sign | infinityBits);
  }
  if (isLetter(t[i], 'n') && isLetter(t[i + 1], 'a') && isLetter(t[i + 2], 'n')) {
    return std::bit_cast<float>(sign | quietNanBits);
  }
  // "0x" counts only before a hex digit, else the number is the "0".
  if (t[i] == '0' && isLetter(t[i + 1], 'x')) {
    const int j = i + 2;
    if (hexDigit(t[j]) >= 0 || (t[j] == '.' && hexDigit(t[j + 1]) >= 0)) {
      return std::bit_cast<float>(sign | hexBits(t, j));
    }
    return std::bit_cast<float>(sign);
  }

  // Integer digits, then fraction digits: at most 9 in all, so below 10^9.
  uint32_t digits = 0;
  const int start = i;
  for (; isDigit(t[i]); i++) digits = digits * 10 + (t[i] - '0');
  bool anyDigit = i != start;
  int fractionDigits = 0;
  if (t[i] == '.') {
    const int first = ++i;
    for (; isDigit(t[i]); i++) digits = digits * 10 + (t[i] - '0');
    fractionDigits = i - first;
    anyDigit = anyDigit || fractionDigits != 0;
  }
  if (!anyDigit) return 0.0F;  // no conversion: strtod gives +0 whatever the sign
  int exponent = 0;
  if (isLetter(t[i], 'e')) exponent = optionalExponent(t, i);
  return decimalToFloat(digits, exponent - fractionDigits, negative);
}
