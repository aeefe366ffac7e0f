// Decimal sample fields by one IEEE double operation.
//
// Why it is exact. The node stores RN24(RN53(x)) for the field's number x: strtod's
// correctly rounded double, then the cast to float. A field of nine bytes holds at most
// nine digits, so x = m * 10^e with m < 10^9 < 2^53: m is exact as a double, and so is
// 10^|e| for |e| <= 22 (5^22 < 2^53). One IEEE multiplication (e >= 0) or division
// (e < 0) of two exact operands rounds the exact x once, to nearest, ties to even:
// that is RN53(x), strtod's double. Its float cast is the node's second rounding; within
// |e| <= 22 and m < 10^9 the double lies far inside the normal float range, so the cast
// needs no overflow or subnormal care. Rounding to nearest is symmetric, so the sign
// can go on last. The arithmetic must be plain double (FLT_EVAL_METHOD 0: no wider
// registers, as on x86-64's SSE), and the build fuses nothing (-ffp-contract=off).
//
// Reading the digits. A field the host tool writes is nine bytes of sign, blank or digit,
// then digits with at most one point: those are read eight bytes at a time (fullPlainField).
// The rest of the path reads a byte at a time.
//
// What takes the path: an optional run of spaces, an optional sign, digits with at most
// one point (at least one digit), an optional exponent "e"/"E" with an optional sign and
// digits, then the end of the field or a byte that cannot continue the number (strtod
// and sampleFieldValue ignore what follows). Everything else, among it "0x" forms,
// inf/nan, other white space, an "e" without digits and exponents beyond the window,
// goes to sampleFieldValue.
#include "field_value.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cstring>

#include "protocol.h"
#include "sample_field.h"

namespace model {
namespace {

constexpr int exactPowers = 22;
constexpr double powersOfTen[exactPowers + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr int length = sampleFieldLength;

static_assert(FLT_EVAL_METHOD == 0, "double operations must round to double, once");
static_assert(length == 9, "fullPlainField reads a lead byte and one 64-bit word");
static_assert(std::endian::native == std::endian::little, "the word's first byte is its lowest");

constexpr uint64_t bytesOf(uint8_t b) {
  return 0x0101010101010101u * b;
}
constexpr uint64_t highBits = bytesOf(0x80);

// 0x80 in every byte of x that is zero, 0 in the others (no carry crosses a byte).
constexpr uint64_t zeroBytes(uint64_t x) {
  const uint64_t low7 = bytesOf(0x7F);
  return ~(((x & low7) + low7) | x) & highBits;
}

// The value of eight digit bytes (0..9 each), the first one in the lowest byte.
constexpr uint32_t eightDigits(uint64_t d) {
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
  d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
  return static_cast<uint32_t>((d * 10000 + (d >> 32)) & 0xFFFFFFFFu);
}
static_assert(eightDigits(0x0807060504030201u) == 12345678u);

// What the first byte of a field can be, looked up: the sign varies from field to field,
// and a test of it would be a branch mispredicted as often.
enum class Lead : uint8_t { other, digit, point, sign };
constexpr auto leadKinds = [] {
  std::array<Lead, 256> kinds{};
  for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = Lead::digit;
  kinds['.'] = Lead::point;
  kinds['-'] = Lead::sign;
  kinds['+'] = Lead::sign;
  kinds[' '] = Lead::sign;  // a blank: as no sign
  return kinds;
}();

/// A field of nine bytes: a sign, a blank, a digit or the point, then eight bytes of digits with
/// at most one point among them (none after a leading one). Gives the digits as one
/// number, the count of digits after the point and the sign, or false. Signs and point
/// positions come in any order in a stream: nothing here branches on them but the
/// verdict.
[[gnu::always_inline]] inline bool fullPlainField(const uint8_t* f, uint32_t& m,
                                                  int& fractionDigits, bool& negative) {
  uint64_t w;
  std::memcpy(&w, f + 1, sizeof w);
  const uint8_t lead = f[0];
  const unsigned leadDigit = static_cast<unsigned>(lead) - '0';
  const Lead kind = leadKinds[lead];
  const bool leadIsDigit = kind == Lead::digit;
  const bool leadPoint = kind == Lead::point;

  const uint64_t points = zeroBytes(w ^ bytesOf('.'));
  // The point as a '0', then every byte a digit.
  const uint64_t asZero = w ^ ((points >> 7) * ('.' ^ '0'));
  const bool wordDigits = ((asZero & bytesOf(0xF0)) == bytesOf('0')) &&
                          (((asZero + bytesOf(6)) & bytesOf(0xF0)) == bytesOf('0'));
  const bool onePoint = (points & (points - 1)) == 0 && !(leadPoint && points != 0);
  if (!(kind != Lead::other && wordDigits && onePoint)) return false;

  // Drop the point: the bytes before it move one up, a leading '0' fills the first. With
  // no point (at = 8) the word stays as it is.
  const int at = std::countr_zero(points) / 8;
  const uint64_t before = at == 8 ? 0 : (uint64_t{1} << (8 * at)) - 1;
  const uint64_t after = at == 8 ? ~uint64_t{0} : ~(before << 8 | 0xFFu);
  const uint64_t moved = ((w & before) << 8) | (w & after) | (at == 8 ? 0 : '0');
  m = eightDigits(moved - bytesOf('0'));
  const uint32_t leadScale = at == 8 ? 100000000u : 10000000u;
  m += (leadIsDigit ? leadDigit : 0) * leadScale;
  fractionDigits = leadPoint ? 8 : (at == 8 ? 0 : 7 - at);
  negative = lead == '-';
  return true;
}

/// m / 10^k with the sign, for k <= 22.
[[gnu::always_inline]] inline float exactQuotient(uint32_t m, int k, bool negative) {
  const auto magnitude = static_cast<float>(static_cast<double>(m) / powersOfTen[k]);
  return std::bit_cast<float>(std::bit_cast<uint32_t>(magnitude) | (negative ? 0x80000000u : 0));
}

inline float exactValue(uint32_t m, int e, bool negative) {
  const double magnitude =
      e >= 0 ? static_cast<double>(m) * powersOfTen[e] : static_cast<double>(m) / powersOfTen[-e];
  return static_cast<float>(negative ? -magnitude : magnitude);
}

inline bool digitAt(const uint8_t* f, int i, unsigned& digit) {
  if (i >= length) return false;
  digit = static_cast<unsigned>(f[i]) - '0';
  return digit < 10;
}

}  // namespace

bool exactDecimalValue(const uint8_t* f, float& value) {
  {
    uint32_t m = 0;
    int fractionDigits = 0;
    bool negative = false;
    if (fullPlainField(f, m, fractionDigits, negative)) {
      value = exactQuotient(m, fractionDigits, negative);
      return true;
    }
  }
  int i = 0;
  while (i < length && f[i] == ' ') i++;
  if (i == length) return false;
  const bool negative = f[i] == '-';
  if (negative || f[i] == '+') i++;

  uint32_t m = 0;  // at most nine digits: below 10^9
  int digits = 0;
  int fractionDigits = 0;
  bool point = false;
  for (; i < length; i++) {
    const unsigned digit = static_cast<unsigned>(f[i]) - '0';
    if (digit < 10) {
      m = m * 10 + digit;
      digits++;
      fractionDigits += point ? 1 : 0;
    } else if (f[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;

  int exponent = 0;
  if (i < length) {
    const uint8_t c = f[i];
    // "0x" begins a hexadecimal number; "e" begins an exponent only with a digit.
    if ((c | 0x20) == 'x') return false;
    if ((c | 0x20) == 'e') {
      int j = i + 1;
      const bool minus = j < length && f[j] == '-';
      if (j < length && (minus || f[j] == '+')) j++;
      unsigned digit = 0;
      if (!digitAt(f, j, digit)) return false;
      for (; digitAt(f, j, digit); j++) exponent = exponent * 10 + static_cast<int>(digit);
      if (minus) exponent = -exponent;  // at most six digits after "e-": no overflow
    }
  }
  const int e = exponent - fractionDigits;
  if (e > exactPowers || e < -exactPowers) return false;

  value = exactValue(m, e, negative);
  return true;
}

float fieldValue(const uint8_t* field) {
  float value;
  if (exactDecimalValue(field, value)) return value;
  return sampleFieldValue(reinterpret_cast<const char*>(field));
}

namespace {

void fieldsOneByOne(const uint8_t* fields, int count, float* values) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* field = fields + static_cast<std::size_t>(i) * length;
    uint32_t m = 0;
    int fractionDigits = 0;
    bool negative = false;
    values[i] = fullPlainField(field, m, fractionDigits, negative)
                    ? exactQuotient(m, fractionDigits, negative)
                    : fieldValue(field);
  }
}

// GCC 12 takes the intrinsics' undefined pass-through operands for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define SIGCOMP_FIELD_LANES "avx512f,avx512dq,avx512cd,avx512bw,avx512vl,avx512vbmi"

// v in every 64-bit lane; b in every byte.
__attribute__((target(SIGCOMP_FIELD_LANES), always_inline)) inline __m512i one(uint64_t v) {
  return _mm512_set1_epi64(static_cast<int64_t>(v));
}
__attribute__((target(SIGCOMP_FIELD_LANES), always_inline)) inline __m512i bytes(uint8_t b) {
  return one(bytesOf(b));
}

// fullPlainField and exactQuotient for eight fields at once, one 64-bit lane each (the
// same steps, the same roundings: a lane's division and float conversion are the IEEE
// operations of the scalar path). Writes the value of every field that has the form
// and returns their lanes; the others are left to the caller.
__attribute__((target(SIGCOMP_FIELD_LANES))) __mmask8 eightPlainFields(const uint8_t* f,
                                                                       float* values) {
  // Lane k: its word is bytes 9k+1 .. 9k+8, its lead byte 9k; the 72 bytes come from one
  // full load and a masked one (no byte past the eight fields is touched).
  alignas(64) static constexpr auto wordIndex = [] {
    std::array<uint8_t, 64> index{};
    for (std::size_t k = 0; k < 8; ++k) {
      for (std::size_t j = 0; j < 8; ++j) index[8 * k + j] = static_cast<uint8_t>(9 * k + 1 + j);
    }
    return index;
  }();
  alignas(64) static constexpr auto leadIndex = [] {
    std::array<uint8_t, 64> index{};
    for (std::size_t k = 0; k < 8; ++k) index[8 * k] = static_cast<uint8_t>(9 * k);
    return index;
  }();
  const __m512i first = _mm512_loadu_si512(f);
  const __m512i rest = _mm512_maskz_loadu_epi8(0xFF, f + 64);
  const __m512i w = _mm512_permutex2var_epi8(first, _mm512_load_si512(wordIndex.data()), rest);
  const __m512i lead =
      _mm512_and_si512(_mm512_permutex2var_epi8(first, _mm512_load_si512(leadIndex.data()), rest),
                       _mm512_set1_epi64(0xFF));

  const __m512i leadDigit = _mm512_sub_epi64(lead, one('0'));
  const __mmask8 leadIsDigit = _mm512_cmplt_epu64_mask(leadDigit, one(10));
  const __mmask8 leadPoint = _mm512_cmpeq_epi64_mask(lead, one('.'));
  const __mmask8 leadSign = _mm512_cmpeq_epi64_mask(lead, one('-')) |
                            _mm512_cmpeq_epi64_mask(lead, one('+')) |
                            _mm512_cmpeq_epi64_mask(lead, one(' '));
  const __mmask8 negative = _mm512_cmpeq_epi64_mask(lead, one('-'));

  // zeroBytes(w ^ '.'...)
  const __m512i x = _mm512_xor_si512(w, bytes('.'));
  const __m512i low7 = bytes(0x7F);
  const __m512i points = _mm512_andnot_si512(
      _mm512_or_si512(_mm512_add_epi64(_mm512_and_si512(x, low7), low7), x), bytes(0x80));
  const __m512i asZero =
      _mm512_xor_si512(w, _mm512_mullo_epi64(_mm512_srli_epi64(points, 7), one('.' ^ '0')));
  const __mmask8 wordDigits =
      _mm512_cmpeq_epi64_mask(_mm512_and_si512(asZero, bytes(0xF0)), bytes('0')) &
      _mm512_cmpeq_epi64_mask(_mm512_and_si512(_mm512_add_epi64(asZero, bytes(6)), bytes(0xF0)),
                              bytes('0'));
  const __mmask8 hasPoint = _mm512_test_epi64_mask(points, points);
  const __mmask8 onePoint = static_cast<__mmask8>(
      ~_mm512_test_epi64_mask(points, _mm512_sub_epi64(points, one(1))) & ~(leadPoint & hasPoint));
  const auto valid =
      static_cast<__mmask8>((leadIsDigit | leadPoint | leadSign) & wordDigits & onePoint);

  // Drop the point (lanes that have one): before = the bytes below it.
  const __m512i before = _mm512_sub_epi64(_mm512_srli_epi64(points, 7), one(1));
  const __m512i after = _mm512_andnot_si512(
      _mm512_or_si512(_mm512_slli_epi64(before, 8), one(0xFF)), one(~uint64_t{0}));
  const __m512i dropped =
      _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi64(_mm512_and_si512(w, before), 8),
                                      _mm512_and_si512(w, after)),
                      one('0'));
  const __m512i moved = _mm512_mask_mov_epi64(w, hasPoint, dropped);

  // eightDigits
  __m512i d = _mm512_sub_epi64(moved, bytes('0'));
  d = _mm512_and_si512(_mm512_add_epi64(_mm512_mullo_epi64(d, one(10)), _mm512_srli_epi64(d, 8)),
                       one(0x00FF00FF00FF00FFu));
  d = _mm512_and_si512(_mm512_add_epi64(_mm512_mullo_epi64(d, one(100)), _mm512_srli_epi64(d, 16)),
                       one(0x0000FFFF0000FFFFu));
  d = _mm512_and_si512(
      _mm512_add_epi64(_mm512_mullo_epi64(d, one(10000)), _mm512_srli_epi64(d, 32)),
      one(0xFFFFFFFFu));

  const __m512i leadScale = _mm512_mask_mov_epi64(one(100000000u), hasPoint, one(10000000u));
  const __m512i m =
      _mm512_mask_add_epi64(d, leadIsDigit, d, _mm512_mullo_epi64(leadDigit, leadScale));
  // The point's byte: 63 - lzcnt is its bit 8 * at + 7.
  const __m512i at = _mm512_srli_epi64(_mm512_sub_epi64(one(63), _mm512_lzcnt_epi64(points)), 3);
  __m512i fraction = _mm512_maskz_sub_epi64(hasPoint, one(7), at);
  fraction = _mm512_mask_mov_epi64(fraction, leadPoint, one(8));

  alignas(64) static constexpr double lowPowers[8] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  alignas(64) static constexpr double highPowers[8] = {1e8,  1e9,  1e10, 1e11,
                                                       1e12, 1e13, 1e14, 1e15};
  const __m512d divisor =
      _mm512_permutex2var_pd(_mm512_load_pd(lowPowers), fraction, _mm512_load_pd(highPowers));
  const __m512d quotient = _mm512_div_pd(_mm512_cvtepu64_pd(m), divisor);
  const __m256 magnitude = _mm512_cvtpd_ps(quotient);
  const __m256i signed_ =
      _mm256_mask_or_epi32(_mm256_castps_si256(magnitude), negative, _mm256_castps_si256(magnitude),
                           _mm256_set1_epi32(static_cast<int>(0x80000000u)));
  _mm256_mask_storeu_ps(values, valid, _mm256_castsi256_ps(signed_));
  return valid;
}

__attribute__((target(SIGCOMP_FIELD_LANES))) void fieldsInLanes(const uint8_t* fields, int count,
                                                                float* values) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8_t* f = fields + static_cast<std::size_t>(i) * length;
    const __mmask8 done = eightPlainFields(f, values + i);
    if (done != 0xFF) {
      for (int k = 0; k < 8; ++k) {
        if ((done & (1u << k)) == 0)
          values[i + k] = fieldValue(f + static_cast<std::size_t>(k) * length);
      }
    }
  }
  fieldsOneByOne(fields + static_cast<std::size_t>(i) * length, count - i, values + i);
}

// v in every 64-bit lane of four.
__attribute__((target("avx2"), always_inline)) inline __m256i one4(uint64_t v) {
  return _mm256_set1_epi64x(static_cast<int64_t>(v));
}

// The byte masks of the lead bytes (the lowest byte of each 64-bit lane) that are a
// sign or a blank.
__attribute__((target("avx2"), always_inline)) inline unsigned signLeads(__m256i lanes) {
  const __m256i sign =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lanes, _mm256_set1_epi8('-')),
                                      _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8('+'))),
                      _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8(' ')));
  return static_cast<unsigned>(_mm256_movemask_epi8(sign));
}

// For each place p of the point in the word: the shuffle that drops it, the bytes
// before it one place up behind a zero (fullPlainField's move), in both 64-bit halves.
alignas(32) constexpr auto dropPoint = [] {
  std::array<std::array<uint8_t, 32>, 8> masks{};
  for (std::size_t p = 0; p < 8; ++p) {
    for (std::size_t half = 0; half < 4; ++half) {
      const std::size_t base = 8 * (half % 2);
      masks[p][8 * half] = 0x80;
      for (std::size_t j = 1; j < 8; ++j) {
        masks[p][8 * half + j] = static_cast<uint8_t>(base + (j <= p ? j - 1 : j));
      }
    }
  }
  return masks;
}();

// Eight fields of the one shape a stream mostly has, a sign or a blank, then eight bytes of
// digits with the point in the same place in all eight: the place is read once, so the
// point goes by one shuffle and the divisor is one power of ten. The same digits as
// fullPlainField, and one float division with exactQuotient's bits (see below). False,
// with nothing written, for a group of any other shape.
__attribute__((target("avx2"))) bool eightSameShapeFields(const uint8_t* f, float* values) {
  uint64_t word;
  std::memcpy(&word, f + 1, sizeof word);
  const uint64_t points = zeroBytes(word ^ bytesOf('.'));
  if (points == 0) return false;
  const int p = std::countr_zero(points) / 8;

  // Lanes hold fields 0, 2 | 1, 3 and 4, 6 | 5, 7 (as in fourPlainFields).
  auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const __m256i a01 = _mm256_setr_m128i(load(f), load(f + 9));
  const __m256i a23 = _mm256_setr_m128i(load(f + 18), load(f + 27));
  const __m256i b01 = _mm256_setr_m128i(load(f + 36), load(f + 45));
  const __m256i b23 = _mm256_setr_m128i(load(f + 54), _mm_bsrli_si128(load(f + 56), 7));
  const __m256i leadA = _mm256_unpacklo_epi64(a01, a23);
  const __m256i leadB = _mm256_unpacklo_epi64(b01, b23);
  const __m256i wA =
      _mm256_unpacklo_epi64(_mm256_bsrli_epi128(a01, 1), _mm256_bsrli_epi128(a23, 1));
  const __m256i wB =
      _mm256_unpacklo_epi64(_mm256_bsrli_epi128(b01, 1), _mm256_bsrli_epi128(b23, 1));

  constexpr unsigned leadBytes = 0x01010101u;
  const __m256i point = _mm256_set1_epi8('.');
  const unsigned pointAt = leadBytes << p;
  if ((signLeads(leadA) & signLeads(leadB) & leadBytes) != leadBytes ||
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(wA, point))) != pointAt ||
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(wB, point))) != pointAt) {
    return false;
  }
  const __m256i drop = _mm256_load_si256(
      reinterpret_cast<const __m256i*>(dropPoint[static_cast<std::size_t>(p)].data()));
  const __m256i zeroDigit = _mm256_set1_epi8('0');
  const __m256i dA = _mm256_shuffle_epi8(_mm256_sub_epi8(wA, zeroDigit), drop);
  const __m256i dB = _mm256_shuffle_epi8(_mm256_sub_epi8(wB, zeroDigit), drop);
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i digits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(dA, nine), nine),
                                          _mm256_cmpeq_epi8(_mm256_max_epu8(dB, nine), nine));
  if (_mm256_movemask_epi8(digits) != -1) return false;

  // eightDigits as in plainLanes; each lane's value in its low 32 bits.
  const __m256i tens = _mm256_set1_epi16(0x010A);
  const __m256i hundreds = _mm256_set1_epi32(0x00010064);
  const __m256i tenThousands = one4(0x0000000100002710u);
  const __m256i sA =
      _mm256_mullo_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(dA, tens), hundreds), tenThousands);
  const __m256i sB =
      _mm256_mullo_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(dB, tens), hundreds), tenThousands);
  const __m256i mA = _mm256_add_epi32(sA, _mm256_srli_epi64(sA, 32));
  const __m256i mB = _mm256_add_epi32(sB, _mm256_srli_epi64(sB, 32));
  // Fields 0, 2, 4, 6 | 1, 3, 5, 7 in 32-bit lanes. The word holds the point, so seven
  // digits: m < 10^7 < 2^24 is exact as a float, and so is 10^(7 - p). For a quotient of
  // two floats, rounding to double and then to float gives the float division's result
  // (53 >= 2 * 24 + 2 bits: the double rounding is innocuous), so one division of eight
  // floats is the scalar path's double division and conversion.
  const __m256i m = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(mA), _mm256_castsi256_ps(mB), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256 magnitude =
      _mm256_div_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(static_cast<float>(powersOfTen[7 - p])));
  // The minus's 0xFF in each lane's lowest byte moved up to the sign bit.
  const __m256i minus = _mm256_set1_epi8('-');
  const __m256i signBit = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i signA =
      _mm256_and_si256(_mm256_slli_epi32(_mm256_cmpeq_epi8(leadA, minus), 24), signBit);
  const __m256i signB =
      _mm256_and_si256(_mm256_slli_epi32(_mm256_cmpeq_epi8(leadB, minus), 24), signBit);
  const __m256 sign = _mm256_shuffle_ps(_mm256_castsi256_ps(signA), _mm256_castsi256_ps(signB),
                                        _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 inLanes = _mm256_or_ps(magnitude, sign);
  _mm256_storeu_ps(values,
                   _mm256_permutevar8x32_ps(inLanes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  return true;
}

// Four fields a, b | c, d in 64-bit lanes, as fourPlainFields loads them (and each half
// of eightMixedFields' eight): each lane's digits, digits after the point and sign, and
// which lanes have the plain form.
struct PlainLanes {
  __m256i m;         // the digits as one number, below 10^9
  __m256i fraction;  // digits after the point, 0..8
  __m256i negative;  // all ones where the lead is '-'
  __m256i valid;     // all ones where the field has the plain form
};

__attribute__((target("avx2"), always_inline)) inline PlainLanes plainLanes(__m256i fields01,
                                                                            __m256i fields23) {
  const __m256i w =
      _mm256_unpacklo_epi64(_mm256_bsrli_epi128(fields01, 1), _mm256_bsrli_epi128(fields23, 1));
  const __m256i lead = _mm256_and_si256(_mm256_unpacklo_epi64(fields01, fields23), one4(0xFF));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i all = _mm256_set1_epi64x(-1);

  const __m256i leadDigit = _mm256_sub_epi64(lead, one4('0'));
  const __m256i isDigit = _mm256_andnot_si256(_mm256_cmpgt_epi64(zero, leadDigit),
                                              _mm256_cmpgt_epi64(one4(10), leadDigit));
  const __m256i leadPoint = _mm256_cmpeq_epi64(lead, one4('.'));
  const __m256i leadSign = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi64(lead, one4('-')), _mm256_cmpeq_epi64(lead, one4('+'))),
      _mm256_cmpeq_epi64(lead, one4(' ')));

  const __m256i pointBytes = _mm256_cmpeq_epi8(w, _mm256_set1_epi8('.'));
  const __m256i points = _mm256_and_si256(pointBytes, _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i asZero =
      _mm256_xor_si256(w, _mm256_and_si256(pointBytes, _mm256_set1_epi8('.' ^ '0')));
  const __m256i high = _mm256_set1_epi8(static_cast<char>(0xF0));
  const __m256i wordDigits = _mm256_and_si256(
      _mm256_cmpeq_epi64(_mm256_and_si256(asZero, high), _mm256_set1_epi8('0')),
      _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_add_epi8(asZero, _mm256_set1_epi8(6)), high),
                         _mm256_set1_epi8('0')));
  const __m256i hasPoint = _mm256_xor_si256(_mm256_cmpeq_epi64(points, zero), all);
  const __m256i onePoint = _mm256_andnot_si256(
      _mm256_and_si256(leadPoint, hasPoint),
      _mm256_cmpeq_epi64(_mm256_and_si256(points, _mm256_sub_epi64(points, one4(1))), zero));

  PlainLanes out{};
  out.valid = _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(isDigit, leadPoint), leadSign),
                               _mm256_and_si256(wordDigits, onePoint));
  out.negative = _mm256_cmpeq_epi64(lead, one4('-'));

  const __m256i before = _mm256_sub_epi64(_mm256_srli_epi64(points, 7), one4(1));
  const __m256i after =
      _mm256_andnot_si256(_mm256_or_si256(_mm256_slli_epi64(before, 8), one4(0xFF)), all);
  const __m256i dropped =
      _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(w, before), 8),
                                      _mm256_and_si256(w, after)),
                      one4('0'));
  const __m256i moved = _mm256_blendv_epi8(w, dropped, hasPoint);

  const __m256i d = _mm256_sub_epi8(moved, _mm256_set1_epi8('0'));
  const __m256i pairs = _mm256_maddubs_epi16(d, _mm256_set1_epi16(0x010A));
  const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
  const __m256i scaled = _mm256_mullo_epi32(quads, one4(0x0000000100002710u));
  const __m256i digits =
      _mm256_and_si256(_mm256_add_epi32(scaled, _mm256_srli_epi64(scaled, 32)), one4(0xFFFFFFFFu));
  const __m256i leadScale = _mm256_blendv_epi8(one4(100000000u), one4(10000000u), hasPoint);
  out.m =
      _mm256_add_epi64(digits, _mm256_and_si256(isDigit, _mm256_mul_epu32(leadDigit, leadScale)));
  const __m256i below = _mm256_sad_epu8(_mm256_and_si256(before, _mm256_set1_epi8(1)), zero);
  out.fraction = _mm256_and_si256(hasPoint, _mm256_sub_epi64(one4(7), below));
  out.fraction = _mm256_blendv_epi8(out.fraction, one4(8), leadPoint);
  return out;
}

// The low 32 bits of x's and y's 64-bit lanes: x0, x1, y0, y1 | x2, x3, y2, y3.
__attribute__((target("avx2"), always_inline)) inline __m256i pack(__m256i x, __m256i y) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(y), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Four doubles' m / 10^fraction rounded to float (the scalar path's division), lanes in
// the half's order.
__attribute__((target("avx2"), always_inline)) inline __m128 doubleQuotients(const PlainLanes& h) {
  const __m256d twoTo52 = _mm256_castsi256_pd(one4(0x4330000000000000u));
  const __m256d m = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(h.m, _mm256_castpd_si256(twoTo52))), twoTo52);
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256 smallPowers = _mm256_setr_ps(1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F, 1e6F, 1e7F);
  const __m128 picked = _mm256_castps256_ps128(
      _mm256_permutevar8x32_ps(smallPowers, _mm256_permutevar8x32_epi32(h.fraction, evens)));
  const __m256i eight = _mm256_cmpeq_epi64(h.fraction, one4(8));
  const __m256d divisor =
      _mm256_blendv_pd(_mm256_cvtps_pd(picked), _mm256_set1_pd(1e8), _mm256_castsi256_pd(eight));
  return _mm256_cvtpd_ps(_mm256_div_pd(m, divisor));
}

// The same four fields at a time in AVX2, for processors without the 512-bit lanes: one
// 64-bit lane per field, the digits combined by multiply-adds of neighbouring bytes, the
// same division and float conversion as the scalar path. Returns the lanes whose field
// has the plain form; the values of the others are left to the caller.
//
// The lanes hold fields 0, 2, 1, 3: each 128-bit half is two fields' nine bytes from
// one load each (the last one ends at the group's last byte, so nothing past the four
// fields is read), and the unpacking that pairs them keeps halves apart.
__attribute__((target("avx2"))) unsigned fourPlainFields(const uint8_t* f, float* values) {
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const PlainLanes h =
      plainLanes(_mm256_setr_m128i(load(f), load(f + 9)),
                 _mm256_setr_m128i(load(f + 18), _mm_bsrli_si128(load(f + 20), 7)));
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i sign =
      _mm_and_si128(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(h.negative, evens)),
                    _mm_set1_epi32(static_cast<int>(0x80000000u)));
  // Lanes 0, 2, 1, 3 back into field order.
  const __m128 inLanes = _mm_or_ps(doubleQuotients(h), _mm_castsi128_ps(sign));
  _mm_storeu_ps(values, _mm_shuffle_ps(inLanes, inLanes, _MM_SHUFFLE(3, 1, 2, 0)));
  const auto lanes = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(h.valid)));
  return (lanes & 9u) | ((lanes & 2u) << 1) | ((lanes & 4u) >> 1);
}

// Eight fields of any of the plain shapes, each lane its own sign and point: a sign, a
// blank, a digit or the point, then eight bytes of digits with at most one point (what
// the host tool writes mixes "-.2474133", ".02906746" and "1.2345678"). The values of
// the fields with the form are written; returns their lanes, the others left to the caller.
//
// The division: where every m is below 2^24, m and 10^k (k <= 8) are exact floats, and a
// quotient of two floats rounded to double then to float is the float division's
// rounding (53 >= 2 * 24 + 2 bits), so one float division of eight is the double one's
// bits; otherwise two double divisions of four.
__attribute__((target("avx2"))) unsigned eightMixedFields(const uint8_t* f, float* values) {
  const auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  // Lanes hold fields 0, 2 | 1, 3 and 4, 6 | 5, 7; the last load ends at the group's end.
  const PlainLanes a = plainLanes(_mm256_setr_m128i(load(f), load(f + 9)),
                                  _mm256_setr_m128i(load(f + 18), load(f + 27)));
  const PlainLanes b =
      plainLanes(_mm256_setr_m128i(load(f + 36), load(f + 45)),
                 _mm256_setr_m128i(load(f + 54), _mm_bsrli_si128(load(f + 56), 7)));

  // Fields 0, 2, 4, 6 | 1, 3, 5, 7 in 32-bit lanes, and the order that undoes it.
  const __m256i packedOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i signBit = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i sign = _mm256_permutevar8x32_epi32(
      _mm256_and_si256(pack(a.negative, b.negative), signBit), packedOrder);

  const __m256i large = _mm256_or_si256(_mm256_cmpgt_epi64(a.m, one4((1u << 24) - 1)),
                                        _mm256_cmpgt_epi64(b.m, one4((1u << 24) - 1)));
  __m256 magnitude;
  if (_mm256_testz_si256(large, large) != 0) {
    const __m256i m = pack(a.m, b.m);
    const __m256i k = pack(a.fraction, b.fraction);
    const __m256 smallPowers = _mm256_setr_ps(1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F, 1e6F, 1e7F);
    const __m256 divisor =
        _mm256_blendv_ps(_mm256_permutevar8x32_ps(smallPowers, k), _mm256_set1_ps(1e8F),
                         _mm256_castsi256_ps(_mm256_cmpeq_epi32(k, _mm256_set1_epi32(8))));
    magnitude =
        _mm256_permutevar8x32_ps(_mm256_div_ps(_mm256_cvtepi32_ps(m), divisor), packedOrder);
  } else {
    // Halves' lanes are fields 0, 2, 1, 3 and 4, 6, 5, 7.
    magnitude = _mm256_permutevar8x32_ps(_mm256_setr_m128(doubleQuotients(a), doubleQuotients(b)),
                                         _mm256_setr_epi32(0, 2, 1, 3, 4, 6, 5, 7));
  }
  _mm256_storeu_ps(values, _mm256_or_ps(magnitude, _mm256_castsi256_ps(sign)));

  const auto inOrder = [](unsigned lanes) {
    return (lanes & 9u) | ((lanes & 2u) << 1) | ((lanes & 4u) >> 1);
  };
  const auto validA = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(a.valid)));
  const auto validB = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(b.valid)));
  return inOrder(validA) | inOrder(validB) << 4;
}

__attribute__((target("avx2"))) void fieldsInFours(const uint8_t* fields, int count,
                                                   float* values) {
  int i = 0;
  // A request whose fields share one shape takes the cheaper path for it; from the first
  // group that does not, every shape in lanes (a test per group would be mispredicted
  // as often as the shapes change).
  while (i + 8 <= count &&
         eightSameShapeFields(fields + static_cast<std::size_t>(i) * length, values + i)) {
    i += 8;
  }
  for (; i + 8 <= count; i += 8) {
    const uint8_t* f = fields + static_cast<std::size_t>(i) * length;
    const unsigned done = eightMixedFields(f, values + i);
    // Every lane was stored; a field without the plain form is given its value again.
    for (unsigned left = ~done & 0xFFu; left != 0; left &= left - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(left));
      values[static_cast<std::size_t>(i) + k] = fieldValue(f + k * length);
    }
  }
  for (; i + 4 <= count; i += 4) {
    const uint8_t* f = fields + static_cast<std::size_t>(i) * length;
    const unsigned done = fourPlainFields(f, values + i);
    for (unsigned left = ~done & 0xFu; left != 0; left &= left - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(left));
      values[static_cast<std::size_t>(i) + k] = fieldValue(f + k * length);
    }
  }
  fieldsOneByOne(fields + static_cast<std::size_t>(i) * length, count - i, values + i);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using Fields = void (*)(const uint8_t*, int, float*);

Fields widestFields() {
  __builtin_cpu_init();
  const bool lanes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                     __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  if (lanes) return fieldsInLanes;
  return __builtin_cpu_supports("avx2") ? fieldsInFours : fieldsOneByOne;
}

}  // namespace

void fieldValues(const uint8_t* fields, int count, float* values) {
  static const Fields chosen = widestFields();
  chosen(fields, count, values);
}

}  // namespace model
