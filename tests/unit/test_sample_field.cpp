// The intake's field conversion against what the node stored before, (float)strtod:
// the hard cases, every sample field of the hostile table, values right beside float
// midpoints and at the overflow threshold, and structured random sweeps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "field_cases.h"
#include "sample_field.h"

namespace {

using fieldcases::fieldLength;

float reference(const char* field) {
  char text[fieldLength + 1] = {};
  std::memcpy(text, field, fieldLength);
  return fieldcases::toFloat(std::strtod(text, nullptr));
}

std::string shown(const char* field) {
  std::string out = "\"";
  for (int i = 0; i < fieldLength; i++) {
    const auto c = static_cast<unsigned char>(field[i]);
    char esc[8];
    std::snprintf(esc, sizeof esc, c >= 0x20 && c < 0x7F && c != '"' ? "%c" : "\\x%02X", c);
    out += esc;
  }
  return out + "\"";
}

// Checks fields one by one; collects the first mismatches for the failure message.
class Differ {
 public:
  void check(const char* field) {
    checked_++;
    const float want = reference(field);
    const float got = sampleFieldValue(field);
    if (fieldcases::sameResult(got, want)) return;
    if (++mismatches_ <= 10) {
      char line[96];
      std::snprintf(line, sizeof line, " -> %a (0x%08X), strtod gives %a (0x%08X)\n",
                    static_cast<double>(got), std::bit_cast<uint32_t>(got),
                    static_cast<double>(want), std::bit_cast<uint32_t>(want));
      report_ += shown(field) + line;
    }
  }
  void expectNone() const {
    EXPECT_EQ(mismatches_, 0) << "of " << checked_ << " fields:\n" << report_;
    EXPECT_GT(checked_, 0);
  }

 private:
  long checked_ = 0;
  long mismatches_ = 0;
  std::string report_;
};

TEST(SampleField, HardCasesMatchStrtod) {
  Differ d;
  for (const auto& field : fieldcases::hardFields) d.check(field);
  d.expectNone();
}

TEST(SampleField, TheHostileTablesFieldsMatchStrtod) {
  std::ifstream in(SIGCOMP_HOSTILE_TABLE);
  ASSERT_TRUE(in) << SIGCOMP_HOSTILE_TABLE;
  const auto table = nlohmann::json::parse(in);
  Differ d;
  auto stream = [](const nlohmann::json& chunks) {
    std::string bytes;
    for (const auto& c : chunks) {
      std::string one;
      if (c.contains("text")) {
        one = c["text"].get<std::string>();
      } else {
        const std::string h = c["hex"];
        for (std::size_t i = 0; i + 1 < h.size(); i += 2)
          one += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
      }
      for (int r = 0; r < c.value("repeat", 1); r++) bytes += one;
    }
    return bytes;
  };
  std::vector<std::string> streams{stream(table["normal"])};
  for (const auto& c : table["cases"]) streams.push_back(stream(c["send"]));
  // The request framing: a count field, then that many sample fields.
  for (const std::string& s : streams) {
    std::size_t pos = 0;
    while (s.size() - pos >= 4) {
      const int count = std::atoi(s.substr(pos, 4).c_str());
      pos += 4;
      for (int i = 0; i < count && s.size() - pos >= fieldLength; i++, pos += fieldLength)
        d.check(s.data() + pos);
    }
  }
  d.expectNone();
}

// m x 10^e beside float midpoints, where rounding to double first changes the float
// (found with exact arithmetic; none fits nine characters: plain decimals cannot have
// one, and a search of every exponent form that fits found none), and at the overflow
// threshold 2^128 - 2^103.
TEST(SampleField, DecimalsBesideMidpointsRoundTwiceAsStrtodDoes) {
  struct Case {
    uint32_t digits;
    int exponent;
  };
  const Case cases[] = {
      {1591091017u, 10},  // the double tie just above a midpoint: to the midpoint, then to even
      {1630134455u, 10},  // ... just below
      {2167005367u, 10},  // half a double unit below a midpoint: rounds up instead of down
      {2127961929u, 10},  // ... above: down instead of up
      {1669177893u, 10},  {1649656174u, 10}, {1571569298u, 10}, {1552047579u, 10},
      {2206048805u, 10},  {3260268910u, 10}, {2088918491u, 10}, {3182182034u, 10},
      {4255923858u, 10},  {326026891u, 11},  {441209761u, 11},  {652053782u, 11},
      {3402823466u, 29},  // just below FLT_MAX
      {3402823567u, 29},  // below the threshold: FLT_MAX
      {3402823568u, 29},  // above it: inf
      {4294967295u, -55}, {4294967295u, 28}, {1u, 38},          {1u, -54},
      {7006492u, -52},    {7006493u, -52},
  };
  for (const Case& c : cases) {
    for (const bool negative : {false, true}) {
      char text[32];
      std::snprintf(text, sizeof text, "%s%ue%d", negative ? "-" : "", c.digits, c.exponent);
      const float want = fieldcases::toFloat(std::strtod(text, nullptr));
      EXPECT_EQ(std::bit_cast<uint32_t>(decimalToFloat(c.digits, c.exponent, negative)),
                std::bit_cast<uint32_t>(want))
          << text;
    }
  }
}

// Wider than a field can write: any 32-bit digit string over the whole exponent window.
TEST(SampleField, AnyDigitsAndExponentMatchStrtod) {
  uint32_t state = 0x2545F491u;
  long mismatches = 0;
  std::string first;
  for (int n = 0; n < 200000; n++) {
    uint32_t digits = fieldcases::next(state) >> fieldcases::below(state, 32);
    const int exponent = static_cast<int>(fieldcases::below(state, 100)) - 58;
    char text[32];
    std::snprintf(text, sizeof text, "%ue%d", digits, exponent);
    const float want = fieldcases::toFloat(std::strtod(text, nullptr));
    if (std::bit_cast<uint32_t>(decimalToFloat(digits, exponent, false)) !=
        std::bit_cast<uint32_t>(want)) {
      if (mismatches++ == 0) first = text;
    }
  }
  EXPECT_EQ(mismatches, 0) << "first: " << first;
}

// The exact step on its own, against strtod's correctly rounded double d of the same
// number: the number lies between the doubles halfway below and above d, and equals d
// when d is exact.
TEST(SampleField, ExactComparisonBracketsStrtodsDouble) {
  uint32_t state = 0x6A09E667u;
  for (int n = 0; n < 20000; n++) {
    const uint32_t digits = 1 + (fieldcases::next(state) >> fieldcases::below(state, 32));
    const int exponent = static_cast<int>(fieldcases::below(state, 93)) - 54;
    char text[32];
    std::snprintf(text, sizeof text, "%ue%d", digits, exponent);
    int exp2 = 0;
    const double fraction = std::frexp(std::strtod(text, nullptr), &exp2);  // [0.5, 1)
    // d = mantissa * 2^(exp2 - 53); the halfway points have one more bit.
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int below = compareDecimalExactly(digits, exponent, 2 * mantissa - 1, exp2 - 54);
    const int above = compareDecimalExactly(digits, exponent, 2 * mantissa + 1, exp2 - 54);
    ASSERT_GE(below, 0) << text;
    ASSERT_LE(above, 0) << text;
    if (exponent >= 0 && digits <= (1u << 22) && exponent <= 9) {  // exact in double
      ASSERT_EQ(compareDecimalExactly(digits, exponent, mantissa, exp2 - 53), 0) << text;
    }
  }
}

TEST(SampleField, RandomFieldsOfEveryFormMatchStrtod) {
  Differ d;
  uint32_t state = 0x9E3779B9u;
  char field[fieldLength];
  for (int n = 0; n < 400000; n++) {
    fieldcases::randomField(state, field);
    d.check(field);
  }
  d.expectNone();
}

}  // namespace
