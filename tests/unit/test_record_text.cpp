// The record text in single precision against the double-precision path it replaced
// (record_text_reference.h), by bits and byte for byte.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "record_text.h"
#include "record_text_reference.h"

namespace {

// The fraction's scaling for the records' seven digits: fpart * 10^7, exact in double
// (24 + 24 significant bits of 53) and then rounded to single precision, against one
// single-precision product of the same operands. Every fraction ftoa forms is a float
// in [0, 1) (n minus its truncation, which is exact), so every one of them is tried.
// The same argument holds for any 10^k a float holds exactly (k <= 10).
TEST(RecordScaling, SingleProductIsTheRoundedDoubleProductForEveryFraction) {
  constexpr uint32_t one = 0x3F800000;
  // Through memory: seeing both operands are floats, GCC narrows the double product to
  // the single one and would compare the expression with itself.
  volatile double opaqueScale = 1e7;
  const double scaleD = opaqueScale;
  uint32_t mismatches = 0;
  uint32_t first = 0;
  for (uint32_t bits = 0; bits < one; bits++) {
    const float f = std::bit_cast<float>(bits);
    const float single = f * 1e7F;
    const auto viaDouble = static_cast<float>(static_cast<double>(f) * scaleD);
    if (std::bit_cast<uint32_t>(single) != std::bit_cast<uint32_t>(viaDouble) &&
        mismatches++ == 0) {
      first = bits;
    }
  }
  EXPECT_EQ(mismatches, 0U) << "first fraction 0x" << std::hex << first;
}

// Every binade of both signs: its first and last 2048 mantissas (carries into the next
// digit, the ends of the fixed-point and exponent forms) and every 257th between them;
// then NaNs, infinities and the edges of the exponent form. (record_text_every_float
// compares all 2^32.)
TEST(RecordText, MatchesTheDoublePathAcrossEveryBinade) {
  constexpr uint32_t mantissas = 1U << 23;
  constexpr uint32_t ends = 2048;
  uint32_t mismatches = 0;
  uint32_t first = 0;
  auto check = [&](uint32_t bits) {
    if (!doublePath::sameRecord(std::bit_cast<float>(bits), 7) && mismatches++ == 0) first = bits;
  };
  for (uint32_t sign = 0; sign < 2; sign++) {
    for (uint32_t exponent = 0; exponent < 256; exponent++) {
      const uint32_t base = (sign << 31) | (exponent << 23);
      for (uint32_t m = 0; m < mantissas; m = m + 1 == ends ? mantissas - ends : m + 1)
        check(base | m);
      for (uint32_t m = ends; m < mantissas - ends; m += 257) check(base | m);
    }
  }
  EXPECT_EQ(mismatches, 0U) << "first at 0x" << std::hex << first;
}

TEST(RecordText, MatchesTheDoublePathForEveryFractionLength) {
  constexpr float values[] = {0.0F,          -0.0F,
                              0.5F,          -123.456F,
                              1e-45F,        0.99999994F,
                              0.1F,          3.14159265F,
                              2147483520.0F, -2147483520.0F,
                              123456789.0F,  1.17549435e-38F,
                              65535.99F,     std::numeric_limits<float>::quiet_NaN()};
  for (int afterpoint = 0; afterpoint <= 10; afterpoint++) {
    for (const float v : values)
      EXPECT_TRUE(doublePath::sameRecord(v, afterpoint)) << v << " " << afterpoint;
  }
}

}  // namespace
