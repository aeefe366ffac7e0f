// The short record: |value| < 10 gives one integer digit, the point and seven fraction
// digits, the rest '0' (a minus first when negative). The same float operations on the
// value as the node's writer, in the same order, so the same digits; the digits
// themselves come from a few multiplications on one 64-bit word; whole numbers from 10
// to 10^7 (run lengths) take the same digits. Every other value (larger, NaN, a
// fraction that rounds up to a whole unit) takes ftoa.
#include "record_writer.h"

#include <immintrin.h>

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

// The record of a whole number from 10 up to 10^7 (the longer runs' lengths): its digits,
// the point, then '0's, which is ftoa's record of it (a zero fraction gives seven '0's,
// the buffer's '0's the rest). False for every other value.
bool wholeRecord(float n, uint64_t& low, uint64_t& high) {
  if (!(n >= 10.0F && n < 1e7F)) return false;  // false for NaN
  const auto x = static_cast<uint32_t>(n);
  if (static_cast<float>(x) != n) return false;
  const int digits = 2 + (x >= 100 ? 1 : 0) + (x >= 1000 ? 1 : 0) + (x >= 10000 ? 1 : 0) +
                     (x >= 100000 ? 1 : 0) + (x >= 1000000 ? 1 : 0);
  const int shift = 8 * digits;
  low = (eightDigits(x) >> (64 - shift)) | (uint64_t{'.'} << shift) |
        (digits < 7 ? zeros << (shift + 8) : 0);
  high = zeros;
  return true;
}

// Each 16-bit lane's value below 100 as two digit bytes, the tens first:
// v / 10 = (v * 6554) >> 16 below 100.
__attribute__((target("avx2"), always_inline)) inline __m256i digitPair(__m256i v) {
  const __m256i tens = _mm256_mulhi_epu16(v, _mm256_set1_epi16(6554));
  const __m256i ones = _mm256_sub_epi16(v, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
  return _mm256_or_si256(tens, _mm256_slli_epi16(ones, 8));
}

// The records of values a and a + 4 from their digit bytes: `take` places the digits,
// `text` adds the characters, a negative value's record moves one byte behind its '-'.
__attribute__((target("avx2"), always_inline)) inline __m256i twoRecords(__m256i digits,
                                                                         __m256i take, __m256i text,
                                                                         __m256i minus,
                                                                         __m256i signs, int a) {
  const __m256i plain = _mm256_add_epi8(_mm256_shuffle_epi8(digits, take), text);
  const __m256i signed_ = _mm256_or_si256(_mm256_bslli_epi128(plain, 1), minus);
  const __m256i which =
      _mm256_permutevar8x32_epi32(signs, _mm256_setr_epi32(a, a, a, a, a + 4, a + 4, a + 4, a + 4));
  return _mm256_blendv_epi8(plain, signed_, which);
}

// shortParts and shortRecord for eight values at once, one 32-bit lane each: the same
// float operations, so the same parts, then the digits by exact multiply-shift
// divisions (by 10^4, 10^2, 10) and each record's sixteen bytes by one shuffle. Writes
// eight records and returns the lanes that are in the short form: the caller rewrites
// the others.
__attribute__((target("avx2"))) unsigned eightShortRecords(const float* values, char* text) {
  const __m256 v = _mm256_loadu_ps(values);
  const __m256 ten = _mm256_set1_ps(10.0F);
  const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(v, ten, _CMP_LT_OQ),
                                       _mm256_cmp_ps(v, _mm256_set1_ps(-10.0F), _CMP_GT_OQ));
  const __m256 negative = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
  const __m256i ipart = _mm256_abs_epi32(_mm256_cvttps_epi32(v));
  const __m256 magnitude = _mm256_xor_ps(v, _mm256_and_ps(negative, _mm256_set1_ps(-0.0F)));
  const __m256 fpart = _mm256_sub_ps(magnitude, _mm256_cvtepi32_ps(ipart));
  const __m256i fraction =
      _mm256_cvttps_epi32(_mm256_mul_ps(fpart, _mm256_set1_ps(static_cast<float>(fractionScale))));
  const __m256i fractionOk = _mm256_and_si256(
      _mm256_cmpgt_epi32(fraction, _mm256_set1_epi32(-1)),
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(fractionScale)), fraction));
  const auto valid = static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_and_ps(inRange, _mm256_castsi256_ps(fractionOk))));

  // x < 10^8: its eight digits, the integer digit first. x / 10^4 = x * m >> 45 with
  // m = ceil(2^45 / 10^4), exact below 2^27.
  const __m256i x = _mm256_add_epi32(
      _mm256_mullo_epi32(ipart, _mm256_set1_epi32(static_cast<int>(fractionScale))), fraction);
  const __m256i m = _mm256_set1_epi64x(3518437209);
  const __m256i evenHigh = _mm256_srli_epi64(_mm256_mul_epu32(x, m), 45);
  const __m256i oddHigh = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), m), 45);
  const __m256i high = _mm256_or_si256(evenHigh, _mm256_slli_epi64(oddHigh, 32));
  const __m256i low = _mm256_sub_epi32(x, _mm256_mullo_epi32(high, _mm256_set1_epi32(10000)));
  // Two 16-bit halves of four digits; v / 100 = (v * 5243) >> 19 below 43699.
  const __m256i quads = _mm256_or_si256(high, _mm256_slli_epi32(low, 16));
  const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(quads, _mm256_set1_epi16(5243)), 3);
  const __m256i pairs = _mm256_or_si256(
      hundreds,
      _mm256_slli_epi16(
          _mm256_sub_epi16(quads, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100))), 8));
  // Each byte below 100 into two digits.
  const __m256i evenPairs = digitPair(_mm256_and_si256(pairs, _mm256_set1_epi16(0xFF)));
  const __m256i oddPairs = digitPair(_mm256_srli_epi16(pairs, 8));
  // Eight digit bytes per value: values 0, 1 | 4, 5 and 2, 3 | 6, 7.
  const __m256i first = _mm256_unpacklo_epi16(evenPairs, oddPairs);
  const __m256i second = _mm256_unpackhi_epi16(evenPairs, oddPairs);

  // d0 '.' d1..d7 then '0's; a negative value's record one byte later behind its '-'.
  const __m256i z = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i takeFirst =
      _mm256_setr_epi8(0, -128, 1, 2, 3, 4, 5, 6, 7, -128, -128, -128, -128, -128, -128, -128, 0,
                       -128, 1, 2, 3, 4, 5, 6, 7, -128, -128, -128, -128, -128, -128, -128);
  const __m256i takeSecond = _mm256_or_si256(_mm256_add_epi8(takeFirst, _mm256_set1_epi8(8)),
                                             _mm256_and_si256(takeFirst, z));
  const __m256i text0 = _mm256_setr_epi8('0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                                         '0', '0', '0', '0', '0', '.', '0', '0', '0', '0', '0', '0',
                                         '0', '0', '0', '0', '0', '0', '0', '0');
  const __m256i minus = _mm256_setr_epi8('-', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '-', 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i signs = _mm256_castps_si256(negative);
  const __m256i r0 = twoRecords(first, takeFirst, text0, minus, signs, 0);    // values 0 | 4
  const __m256i r1 = twoRecords(first, takeSecond, text0, minus, signs, 1);   // values 1 | 5
  const __m256i r2 = twoRecords(second, takeFirst, text0, minus, signs, 2);   // values 2 | 6
  const __m256i r3 = twoRecords(second, takeSecond, text0, minus, signs, 3);  // values 3 | 7
  auto* out = reinterpret_cast<__m256i*>(text);
  _mm256_storeu_si256(out, _mm256_permute2x128_si256(r0, r1, 0x20));
  _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(r2, r3, 0x20));
  _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(r0, r1, 0x31));
  _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(r2, r3, 0x31));
  return valid;
}

__attribute__((target("avx2"))) void recordsInEights(const float* values, std::size_t count,
                                                     char* text) {
  static_assert(wire_format::recordLength == 16, "a record is one 128-bit lane");
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    char* const at = text + i * wire_format::recordLength;
    // The lanes left over, one by one: mostly longer runs' lengths, in no order a
    // predictor could learn, so one branch per lane left rather than per lane.
    for (unsigned rest = ~eightShortRecords(values + i, at) & 0xFFu; rest != 0; rest &= rest - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(rest));
      writeRecord(values[i + k], at + k * wire_format::recordLength);
    }
  }
  for (; i < count; ++i) writeRecord(values[i], text + i * wire_format::recordLength);
}

void recordsOneByOne(const float* values, std::size_t count, char* text) {
  for (std::size_t i = 0; i < count; ++i) {
    writeRecord(values[i], text + i * wire_format::recordLength);
  }
}

// recordValue of eight values at once, one lane each: shortParts' float steps, then the
// one exact division in double lanes, so the same doubles; whole numbers as themselves.
// Writes eight values and returns the lanes it read: the caller reads the others.
__attribute__((target("avx2"))) unsigned eightShortValues(const float* values, double* read) {
  const __m256 v = _mm256_loadu_ps(values);
  const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(10.0F), _CMP_LT_OQ),
                                       _mm256_cmp_ps(v, _mm256_set1_ps(-10.0F), _CMP_GT_OQ));
  const __m256 negative = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
  const __m256 signs = _mm256_and_ps(negative, _mm256_set1_ps(-0.0F));
  const __m256i ipart = _mm256_abs_epi32(_mm256_cvttps_epi32(v));
  const __m256 fpart = _mm256_sub_ps(_mm256_xor_ps(v, signs), _mm256_cvtepi32_ps(ipart));
  const __m256i fraction =
      _mm256_cvttps_epi32(_mm256_mul_ps(fpart, _mm256_set1_ps(static_cast<float>(fractionScale))));
  const __m256i fractionOk = _mm256_and_si256(
      _mm256_cmpgt_epi32(fraction, _mm256_set1_epi32(-1)),
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(fractionScale)), fraction));
  const __m256 inShort = _mm256_and_ps(inRange, _mm256_castsi256_ps(fractionOk));
  // Below 10^8, so exact in 32 bits and as a double.
  const __m256i x = _mm256_add_epi32(
      _mm256_mullo_epi32(ipart, _mm256_set1_epi32(static_cast<int>(fractionScale))), fraction);
  const __m256d scale = _mm256_set1_pd(static_cast<double>(fractionScale));
  // A negative value's magnitude gets its sign back as a double -0.0 or +0.0 xor.
  const __m256d low =
      _mm256_xor_pd(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)), scale),
                    _mm256_cvtps_pd(_mm256_castps256_ps128(signs)));
  const __m256d high =
      _mm256_xor_pd(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), scale),
                    _mm256_cvtps_pd(_mm256_extractf128_ps(signs, 1)));
  // Outside the short form, a whole number below 2^31 (a run's length) reads back as
  // itself. Not inside it: a -0.0 reads as +0.0 there.
  const __m256 whole = _mm256_andnot_ps(
      inShort,
      _mm256_and_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(v)), v, _CMP_EQ_OQ),
                    _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0F), v),
                                  _mm256_set1_ps(2147483648.0F), _CMP_LT_OQ)));
  const __m256d wholeLow =
      _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(_mm256_castps256_ps128(whole))));
  const __m256d wholeHigh =
      _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(_mm256_extractf128_ps(whole, 1))));
  _mm256_storeu_pd(read,
                   _mm256_blendv_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(v)), wholeLow));
  _mm256_storeu_pd(read + 4,
                   _mm256_blendv_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), wholeHigh));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_or_ps(inShort, whole)));
}

__attribute__((target("avx2"))) bool valuesInEights(const float* values, std::size_t count,
                                                    double* read) {
  std::size_t i = 0;
  bool ok = true;
  for (; i + 8 <= count; i += 8) {
    for (unsigned rest = ~eightShortValues(values + i, read + i) & 0xFFu; rest != 0;
         rest &= rest - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(rest));
      ok &= recordValue(values[i + k], read[i + k]);
    }
  }
  for (; i < count; ++i) ok &= recordValue(values[i], read[i]);
  return ok;
}

bool valuesOneByOne(const float* values, std::size_t count, double* read) {
  bool ok = true;
  for (std::size_t i = 0; i < count; ++i) ok &= recordValue(values[i], read[i]);
  return ok;
}

using Records = void (*)(const float*, std::size_t, char*);
using Values = bool (*)(const float*, std::size_t, double*);

Values widestValues() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? valuesInEights : valuesOneByOne;
}

Records widestRecords() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? recordsInEights : recordsOneByOne;
}

}  // namespace

void writeRecords(std::span<const float> values, char* text) {
  static const Records chosen = widestRecords();
  chosen(values.data(), values.size(), text);
}

bool recordValues(std::span<const float> values, std::span<double> read) {
  if (read.size() < values.size()) return false;
  static const Values chosen = widestValues();
  return chosen(values.data(), values.size(), read.data());
}

void writeRecord(float value, char* record) {
  uint64_t low = 0;
  uint64_t high = 0;
  if (shortRecord(value, low, high) || wholeRecord(value, low, high)) {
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
