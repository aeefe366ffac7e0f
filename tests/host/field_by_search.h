// Every candidate field formatted as a string and read back with strtod: the plain,
// slow search whose choices wire::formatSample must make, character for character.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wire.h"

namespace by_search {
namespace detail {

struct Candidate {
  std::string text;
  bool exponent;
  bool bareFraction;  // ".5" rather than "0.5"
};

inline bool sameSingle(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A finite sample beyond the single-precision range has no field that reproduces it.
inline bool reproduces(float read, float target, double value) {
  return sameSingle(read, target) && (std::isfinite(target) || !std::isfinite(value));
}

// Plain decimal with as many fraction digits as fit, and the same without the
// leading "0" of a pure fraction, which buys one more digit.
inline void plainCandidates(double value, std::vector<Candidate>& out) {
  for (int digits = static_cast<int>(wire::sampleFieldLength); digits >= 0; --digits) {
    std::string text = fmt::format("{:.{}f}", value, digits);
    if (text.size() <= wire::sampleFieldLength) {
      out.push_back({text, false, false});
      break;
    }
  }
  for (int digits = static_cast<int>(wire::sampleFieldLength); digits >= 1; --digits) {
    std::string text = fmt::format("{:.{}f}", value, digits);
    std::size_t zero = text[0] == '-' ? 1 : 0;
    if (text.compare(zero, 2, "0.") != 0) break;
    text.erase(zero, 1);
    if (text.size() <= wire::sampleFieldLength) {
      out.push_back({text, false, true});
      break;
    }
  }
}

// Exponent forms "d.ddde-5" and "dddde-8" with the most significant digits that fit.
inline void exponentCandidates(double value, std::vector<Candidate>& out) {
  for (int significant = static_cast<int>(wire::sampleFieldLength); significant >= 1;
       --significant) {
    std::string scientific = fmt::format("{:.{}e}", value, significant - 1);
    std::size_t e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    int exponent = std::atoi(scientific.c_str() + e + 1);
    // Trailing zeros add length, not precision: "1.5e10" rather than "1.50000e10".
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    std::string digits = mantissa;
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int kept = static_cast<int>(digits.size()) - (digits[0] == '-' ? 1 : 0);
    std::size_t before = out.size();
    for (const std::string& text : {fmt::format("{}e{}", mantissa, exponent),
                                    fmt::format("{}e{}", digits, exponent - (kept - 1))}) {
      if (text.size() <= wire::sampleFieldLength) out.push_back({text, true, false});
    }
    if (out.size() > before) return;
  }
}

}  // namespace detail

inline wire::SampleField formatSampleBySearch(double value) {
  const float target = static_cast<float>(value);
  std::vector<detail::Candidate> candidates;
  if (std::isnan(value)) {
    candidates.push_back({"nan", false, false});
  } else if (std::isinf(value)) {
    candidates.push_back({value < 0 ? "-inf" : "inf", false, false});
  } else {
    detail::plainCandidates(value, candidates);
    detail::exponentCandidates(value, candidates);
  }

  // Exact in single precision first; among exact fields plain decimal first; then the
  // field closest to the sample as written.
  std::optional<std::size_t> best;
  auto rank = [&](const detail::Candidate& c) {
    double read = std::strtod(c.text.c_str(), nullptr);
    bool exact = detail::reproduces(static_cast<float>(read), target, value);
    double error = std::isfinite(value) ? std::fabs(read - value) : 0.0;
    if (std::isnan(error)) error = std::numeric_limits<double>::infinity();
    return std::tuple(!exact, exact && c.exponent, error, c.exponent, c.bareFraction);
  };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!best || rank(candidates[i]) < rank(candidates[*best])) best = i;
  }

  wire::SampleField field{};
  field.text.fill(' ');
  const std::string& text = candidates[*best].text;
  std::copy(text.begin(), text.end(), field.text.begin());
  field.stored = static_cast<float>(std::strtod(text.c_str(), nullptr));
  field.exact = detail::reproduces(field.stored, target, value);
  return field;
}

}  // namespace by_search
