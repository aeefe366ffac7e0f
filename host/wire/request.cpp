// Requests: each sample written as the field the node reads back closest to it.
#include "wire.h"

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <tuple>
namespace wire {
namespace {

// Room for any field formatted on the way to one of nine characters: longer ones only
// need to be known as too long.
constexpr std::size_t scratchLength = 32;

// A field that could go out, and what the node reads back from it.
struct Candidate {
  std::array<char, sampleFieldLength> text;
  std::size_t length;
  bool exponent;
  bool bareFraction;  // ".5" rather than "0.5"
  float stored;
  bool exact;
  double error;  // against the sample as written
};

bool sameSingle(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A finite sample beyond the single-precision range has no field that reproduces it.
bool reproduces(float read, float target, double value) {
  return sameSingle(read, target) && (std::isfinite(target) || !std::isfinite(value));
}

// What strtod makes of the text, which is what the node's atof does. from_chars rounds
// the same way and is much quicker; anything it will not take goes to strtod itself.
double readBack(const char* text, std::size_t length) {
  double read = 0;
  const auto [end, error] = std::from_chars(text, text + length, read);
  if (error == std::errc() && end == text + length) return read;
  std::array<char, sampleFieldLength + 1> terminated{};
  std::copy_n(text, length, terminated.begin());
  return std::strtod(terminated.data(), nullptr);
}

// Exact in single precision first; among exact fields plain decimal first; then the
// field closest to the sample as written.
auto rank(const Candidate& c) {
  return std::tuple(!c.exact, c.exact && c.exponent, c.error, c.exponent, c.bareFraction);
}

// The candidates offered for one sample, in order.
class Search {
 public:
  explicit Search(double value) : value_(value), target_(static_cast<float>(value)) {}

  // Adds the field when it fits; false when it does not.
  bool offer(const char* text, std::size_t length, bool exponent, bool bareFraction) {
    if (length > sampleFieldLength) return false;
    Candidate& c = candidates_[count_++];
    std::copy_n(text, length, c.text.begin());
    c.length = length;
    c.exponent = exponent;
    c.bareFraction = bareFraction;
    const double read = readBack(text, length);
    c.stored = static_cast<float>(read);
    c.exact = reproduces(c.stored, target_, value_);
    c.error = std::fabs(read - value_);
    if (std::isnan(c.error)) c.error = std::numeric_limits<double>::infinity();
    return true;
  }

  // The earlier offered on a tie.
  const Candidate& best() const {
    const Candidate* best = &candidates_[0];
    for (std::size_t i = 1; i < count_; ++i) {
      if (rank(candidates_[i]) < rank(*best)) best = &candidates_[i];
    }
    return *best;
  }

  bool anyExact() const {
    return std::any_of(candidates_.begin(), candidates_.begin() + static_cast<long>(count_),
                       [](const Candidate& c) { return c.exact; });
  }

  // No field can rank before this one, and it came first.
  bool settled() const {
    return count_ == 1 && candidates_[0].exact && candidates_[0].error == 0.0;
  }

 private:
  double value_;
  float target_;
  std::array<Candidate, 4> candidates_{};
  std::size_t count_ = 0;
};

using Scratch = std::array<char, scratchLength>;

// |value| * 10^digits rounded to the nearest integer, worked out exactly: the product's
// rounding error comes from a fused multiply-add, so the side of one half the true
// product lies on is known. False when that takes more care than this (an exact tie,
// a product too large for its fraction to be held, or one whose error underflows).
bool scaledRounded(double magnitude, int digits, uint64_t& rounded) {
  static constexpr std::array<double, 10> powers = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                    1e5, 1e6, 1e7, 1e8, 1e9};
  if (digits < 0 || digits >= static_cast<int>(powers.size())) return false;
  if (magnitude != 0 && !(magnitude > 0x1p-900)) return false;
  const double power = powers[static_cast<std::size_t>(digits)];
  const double product = magnitude * power;
  if (!(product < 0x1p50)) return false;
  const double error = std::fma(magnitude, power, -product);
  const double whole = std::floor(product);
  // Both terms exact: the fraction of a product below 2^50, and it less one half.
  const double aboveHalf = (product - whole - 0.5) + error;
  if (aboveHalf == 0) return false;
  rounded = static_cast<uint64_t>(whole) + (aboveHalf > 0 ? 1 : 0);
  return true;
}

// `value` with `digits` decimals as fmt's "{:.{digits}f}" writes it; the length, which
// may exceed the scratch when the text would not fit anyway.
std::size_t fixed(Scratch& out, double value, int digits) {
  uint64_t rounded = 0;
  if (!scaledRounded(std::fabs(value), digits, rounded)) {
    return fmt::format_to_n(out.data(), out.size(), "{:.{}f}", value, digits).size;
  }
  // The digits from the last, at least one before the point.
  std::array<char, 24> reversed{};
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + rounded % 10);
    rounded /= 10;
  } while (rounded != 0 || count <= static_cast<std::size_t>(digits));
  std::size_t length = 0;
  if (std::signbit(value)) out[length++] = '-';
  while (count > 0) {
    if (count == static_cast<std::size_t>(digits)) out[length++] = '.';
    out[length++] = reversed[--count];
  }
  return length;
}

// Digits before the point of |value| written out, at least 1; 10 stands for 10 or more.
int integerDigits(double magnitude) {
  int digits = 1;
  for (double power = 10; digits < 10 && magnitude >= power; power *= 10) ++digits;
  return digits;
}

// Plain decimal with as many fraction digits as fit. Rounding never shortens the
// integer part, so precisions whose integer part alone overflows the field are skipped.
void offerPlain(Search& search, double value) {
  const int sign = std::signbit(value) ? 1 : 0;
  const int field = static_cast<int>(sampleFieldLength);
  const int integer = integerDigits(std::fabs(value));
  if (sign + integer > field) return;
  Scratch text;
  for (int digits = std::max(0, field - 1 - sign - integer); digits >= 0; --digits) {
    if (search.offer(text.data(), fixed(text, value, digits), false, false)) return;
  }
}

// The plain form of a pure fraction without its leading "0", which buys one more digit.
void offerBareFraction(Search& search, double value) {
  const double magnitude = std::fabs(value);
  if (magnitude >= 1) return;
  const int sign = std::signbit(value) ? 1 : 0;
  const int field = static_cast<int>(sampleFieldLength);
  // Without its "0" the fraction has field - 1 - sign digits. Below one half no
  // rounding to a digit or more reaches 1; nearer 1, one that does at any precision
  // from the field's length down ends the search.
  const int bareDigits = field - 1 - sign;
  const auto zero = static_cast<std::size_t>(sign);
  Scratch text;
  for (int digits = magnitude < 0.5 ? bareDigits : field; digits >= bareDigits; --digits) {
    const std::size_t length = fixed(text, value, digits);
    if (text[zero] != '0' || text[zero + 1] != '.') return;
    if (digits == bareDigits) {
      std::copy(text.begin() + sign + 1, text.begin() + static_cast<long>(length),
                text.begin() + sign);
      search.offer(text.data(), length - 1, false, true);
    }
  }
}

std::size_t appendInteger(Scratch& out, std::size_t at, int n) {
  return static_cast<std::size_t>(fmt::format_to_n(out.data() + at, out.size() - at, "{}", n).out -
                                  out.data());
}

// Exponent forms "d.ddde-5" and "dddde-8" with the most significant digits that fit.
void offerExponent(Search& search, double value) {
  Scratch scientific;
  Scratch text;
  for (int significant = static_cast<int>(sampleFieldLength); significant >= 1; --significant) {
    const std::size_t length =
        fmt::format_to_n(scientific.data(), scientific.size(), "{:.{}e}", value, significant - 1)
            .size;
    const auto e = static_cast<std::size_t>(
        std::find(scientific.begin(), scientific.begin() + static_cast<long>(length), 'e') -
        scientific.begin());
    int exponent = 0;
    const char* digitsEnd = scientific.data() + length;
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), digitsEnd,
                    exponent);
    // Trailing zeros add length, not precision: "1.5e10" rather than "1.50000e10".
    std::size_t mantissa = e;
    while (mantissa > 1 && scientific[mantissa - 1] == '0') --mantissa;
    if (scientific[mantissa - 1] == '.') --mantissa;
    const bool negative = scientific[0] == '-';
    std::size_t digits = 0;
    for (std::size_t i = 0; i < mantissa; ++i) {
      if (scientific[i] != '.') ++digits;
    }
    const int kept = static_cast<int>(digits) - (negative ? 1 : 0);

    std::copy_n(scientific.begin(), mantissa, text.begin());
    text[mantissa] = 'e';
    bool offered =
        search.offer(text.data(), appendInteger(text, mantissa + 1, exponent), true, false);
    std::remove_copy(scientific.begin(), scientific.begin() + static_cast<long>(mantissa),
                     text.begin(), '.');
    text[digits] = 'e';
    offered |= search.offer(text.data(), appendInteger(text, digits + 1, exponent - (kept - 1)),
                            true, false);
    if (offered) return;
  }
}

}  // namespace

SampleField formatSample(double value) {
  SampleField field{};
  field.text.fill(' ');
  if (!std::isfinite(value)) {
    const std::string_view text = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    std::copy(text.begin(), text.end(), field.text.begin());
    field.stored = static_cast<float>(readBack(text.data(), text.size()));
    field.exact = reproduces(field.stored, static_cast<float>(value), value);
    return field;
  }
  Search search(value);
  offerPlain(search, value);
  if (!search.settled()) offerBareFraction(search, value);
  // An exact plain field beats every exponent form.
  if (!search.anyExact()) offerExponent(search, value);
  const Candidate& best = search.best();
  std::copy_n(best.text.begin(), best.length, field.text.begin());
  field.stored = best.stored;
  field.exact = best.exact;
  return field;
}

float storedSample(double value, bool& exact) {
  // The plain field with the most fraction digits that fit is formatSample's first
  // candidate. When an integer R with R / 10^digits == |value| exists, it is that field's
  // digits: |value| * 10^digits lies within half a unit of the value's last place times
  // 10^digits of R, far below one half with at most eight digits, so the exact rounding
  // gives R whatever R's own rounding was. Then the field reads back as the value
  // itself: exact with no error, and no other candidate ranks before it, so it is the
  // one sent and the node stores the value rounded to single precision.
  static constexpr std::array<double, 9> powers = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static_assert(sampleFieldLength <= powers.size());
  const int sign = std::signbit(value) ? 1 : 0;
  const double magnitude = std::fabs(value);
  const auto fieldDigits = static_cast<std::size_t>(static_cast<int>(sampleFieldLength) - 1 - sign);
  if (magnitude < powers[fieldDigits - 1]) {  // false for NaN; room for a digit after the point
    const int digits = static_cast<int>(fieldDigits) - integerDigits(magnitude);
    const double power = powers[static_cast<std::size_t>(digits)];
    // Only a candidate, so its rounding need not be exact: the division below decides.
    const auto rounded =
        static_cast<uint64_t>(magnitude * power + 0.5);  // NOLINT(bugprone-incorrect-roundings)
    // Fewer than 2^53 and an exact power of ten: one division is strtod's rounding.
    if (static_cast<double>(rounded) < powers[fieldDigits] &&
        static_cast<double>(rounded) / power == magnitude) {
      exact = true;
      return static_cast<float>(value);
    }
  }
  const SampleField full = formatSample(value);
  exact = full.exact;
  return full.stored;
}

namespace {

#if defined(__x86_64__)
// storedSample's quick check for four values, one a lane: the same test (a candidate
// integer, its limit, one division that must give the magnitude back), each lane's
// operations IEEE's on its own value. The candidate is the product rounded to the
// nearest integer rather than truncated after adding one half: as storedSample says,
// any candidate near the product is the one the test accepts, if one is. Writes the
// four values rounded to single precision; returns the lanes whose check held.
__attribute__((target("avx2"))) unsigned fourStored(const double* values, float* stored) {
  alignas(32) static constexpr double powers[8] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  const __m256d x = _mm256_loadu_pd(values);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d magnitude = _mm256_andnot_pd(signBit, x);
  // All ones where the sign bit is set, as storedSample's signbit.
  const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), _mm256_castpd_si256(x));
  const __m256d negativeLanes = _mm256_castsi256_pd(negative);
  // Room for a digit after the point: below 10^7, 10^6 with a minus.
  __m256d ok = _mm256_cmp_pd(
      magnitude, _mm256_blendv_pd(_mm256_set1_pd(1e7), _mm256_set1_pd(1e6), negativeLanes),
      _CMP_LT_OQ);
  // digits = 7 - sign - (integer digits - 1); each mask is -1 where it holds.
  __m256i digits = _mm256_add_epi64(_mm256_set1_epi64x(7), negative);
  // Unrolled, so the seven limits stay in registers over a block's samples.
#pragma GCC unroll 7
  for (int k = 1; k <= 7; ++k) {
    const __m256d above = _mm256_cmp_pd(magnitude, _mm256_set1_pd(powers[k]), _CMP_GE_OQ);
    digits = _mm256_add_epi64(digits, _mm256_castpd_si256(above));
  }
  digits = _mm256_and_si256(digits, _mm256_set1_epi64x(7));  // lanes not ok: any row
  // The power by a permute of a table of singles, which hold these powers exactly: a
  // gather is far slower.
  const __m256 singles = _mm256_setr_ps(1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F, 1e6F, 1e7F);
  const __m256i low =
      _mm256_permutevar8x32_epi32(digits, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  const __m256d power =
      _mm256_cvtps_pd(_mm256_castps256_ps128(_mm256_permutevar8x32_ps(singles, low)));
  const __m256d product = _mm256_mul_pd(magnitude, power);
  const __m256d twoTo52 = _mm256_set1_pd(0x1p52);
  const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(product, twoTo52), twoTo52);
  const __m256d limit = _mm256_blendv_pd(_mm256_set1_pd(1e8), _mm256_set1_pd(1e7), negativeLanes);
  ok = _mm256_and_pd(ok, _mm256_cmp_pd(rounded, limit, _CMP_LT_OQ));
  ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_div_pd(rounded, power), magnitude, _CMP_EQ_OQ));
  _mm_storeu_ps(stored, _mm256_cvtpd_ps(x));
  return static_cast<unsigned>(_mm256_movemask_pd(ok));
}

__attribute__((target("avx2"))) void storedInFours(std::span<const double> values,
                                                   std::span<float> stored,
                                                   std::vector<std::size_t>& inexact) {
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    const unsigned done = fourStored(values.data() + i, stored.data() + i);
    if (done == 0xF) continue;
    for (std::size_t k = 0; k < 4; ++k) {
      if ((done & (1U << k)) != 0) continue;
      bool exact = false;
      stored[i + k] = storedSample(values[i + k], exact);
      if (!exact) inexact.push_back(i + k);
    }
  }
  for (; i < values.size(); ++i) {
    bool exact = false;
    stored[i] = storedSample(values[i], exact);
    if (!exact) inexact.push_back(i);
  }
}
#endif

void storedOneByOne(std::span<const double> values, std::span<float> stored,
                    std::vector<std::size_t>& inexact) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    bool exact = false;
    stored[i] = storedSample(values[i], exact);
    if (!exact) inexact.push_back(i);
  }
}

}  // namespace

void storedSamples(std::span<const double> values, std::span<float> stored,
                   std::vector<std::size_t>& inexact) {
  if (stored.size() != values.size()) {
    throw std::invalid_argument(
        fmt::format("storedSamples: {} values into {} places", values.size(), stored.size()));
  }
#if defined(__x86_64__)
  static const bool lanes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (lanes) {
    storedInFours(values, stored, inexact);
    return;
  }
#endif
  storedOneByOne(values, stored, inexact);
}

std::vector<uint8_t> buildRequest(std::span<const double> samples,
                                  std::vector<std::size_t>* inexact) {
  std::vector<uint8_t> bytes;
  bytes.reserve(requestLength(samples.size()));
  std::string count = countField(static_cast<int>(samples.size()));
  bytes.insert(bytes.end(), count.begin(), count.end());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SampleField field = formatSample(samples[i]);
    bytes.insert(bytes.end(), field.text.begin(), field.text.end());
    if (!field.exact && inexact) inexact->push_back(i);
  }
  return bytes;
}

std::string countField(int count) {
  return fmt::format("{:04d}", count).substr(0, countFieldLength);
}

}  // namespace wire
