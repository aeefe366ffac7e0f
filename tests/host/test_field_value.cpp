// The host's exact double path for sample fields against the firmware's conversion, bit
// for bit: the hard cases, pseudo-random fields of every form, and the fields the host
// tool writes, which must all take the exact path (else it only looks fast).
#include "field_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "field_cases.h"
#include "sample_field.h"
#include "wire.h"

namespace {

void expectFirmwareBits(const char* text) {
  uint8_t field[fieldcases::fieldLength] = {};
  std::memcpy(field, text, fieldcases::fieldLength);
  const float want = sampleFieldValue(text);
  const float got = model::fieldValue(field);
  ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want))
      << "field \"" << std::string(text, fieldcases::fieldLength) << "\": " << got << " against "
      << want;
}

TEST(FieldValue, HardCasesGiveTheFirmwaresBits) {
  for (const auto& field : fieldcases::hardFields) expectFirmwareBits(field);
  // The edges of the exact window, the point in every place, a blank for the sign.
  for (const char* field :
       {"1e22     ", "9e22     ", "1e23     ", "1e-22    ", "1e-23    ", "12345e-26", "123e+20  ",
        "1.2345678", "12.345678", "123.45678", "1234.5678", "12345.678", "123456.78", "1234567.8",
        "12345678.", ".12345678", "-.1234567", " .1234567", " 0.250546", "-0.250546", "+9.999999",
        "9.9999999", "-99999999", " 99999999", "0.0000000", "-0.000000", "-00000000", "1.5 e3    ",
        "1.5e 3   ", "1.5e+-3  ", "1.5E-3   ", "  -1.5e-3", "0X1p3    ", "1.25\0e5  "}) {
    expectFirmwareBits(field);
  }
}

TEST(FieldValue, ARequestsFieldsInOneCallGiveEachFieldsValue) {
  std::vector<uint8_t> fields;
  for (const auto& field : fieldcases::hardFields) {
    fields.insert(fields.end(), field, field + fieldcases::fieldLength);
  }
  std::vector<float> values(fieldcases::hardFieldCount);
  model::fieldValues(fields.data(), fieldcases::hardFieldCount, values.data());
  for (int i = 0; i < fieldcases::hardFieldCount; ++i) {
    const float want = sampleFieldValue(fieldcases::hardFields[i]);
    ASSERT_EQ(std::bit_cast<uint32_t>(values[static_cast<std::size_t>(i)]),
              std::bit_cast<uint32_t>(want))
        << "field " << i << " \"" << std::string(fieldcases::hardFields[i], fieldcases::fieldLength)
        << "\"";
  }
}

// Fields one at a time and a request's worth at once (the eight-field lanes and their
// fallback for the fields among the eight that are not plain).
void expectFirmwareBitsForRequest(const std::vector<uint8_t>& fields) {
  const std::size_t count = fields.size() / fieldcases::fieldLength;
  std::vector<float> values(count);
  model::fieldValues(fields.data(), static_cast<int>(count), values.data());
  for (std::size_t i = 0; i < count; ++i) {
    char text[fieldcases::fieldLength + 1] = {};
    std::memcpy(text, &fields[i * fieldcases::fieldLength], fieldcases::fieldLength);
    expectFirmwareBits(text);
    ASSERT_EQ(std::bit_cast<uint32_t>(values[i]), std::bit_cast<uint32_t>(sampleFieldValue(text)))
        << "field " << i << " of a request: \"" << std::string(text, fieldcases::fieldLength)
        << "\"";
  }
}

TEST(FieldValue, RandomFieldsGiveTheFirmwaresBits) {
  uint32_t state = 20240607;
  std::mt19937 rng(5);
  constexpr char alphabet[] = "0123456789.-+ e";
  for (int request = 0; request < 1000; ++request) {
    std::vector<uint8_t> any(std::size_t{1027} * fieldcases::fieldLength);
    for (std::size_t at = 0; at < any.size(); at += fieldcases::fieldLength) {
      fieldcases::randomField(state, reinterpret_cast<char*>(&any[at]));
    }
    expectFirmwareBitsForRequest(any);
    // Digits, points, signs and blanks: the plain forms and their near misses.
    std::vector<uint8_t> plain(any.size());
    for (uint8_t& c : plain) c = static_cast<uint8_t>(alphabet[rng() % (rng() % 4 == 0 ? 15 : 11)]);
    for (std::size_t at = 0; at < plain.size(); at += fieldcases::fieldLength) {
      if (rng() % 2 == 0) plain[at] = static_cast<uint8_t>(" -+."[rng() % 4]);
    }
    expectFirmwareBitsForRequest(plain);
  }
}

// Groups of eight fields of one shape (a sign or a blank, the point in one place), as a
// stream mostly has them, whole and with one field of each group changed to a near miss
// of the shape: every field still the firmware's value.
TEST(FieldValue, GroupsOfOneShapeAndTheirNearMissesGiveTheFirmwaresBits) {
  std::mt19937 rng(8);
  const struct {
    const char* what;
    void (*change)(char* field, std::mt19937& rng);
  } nearMisses[] = {
      {"unchanged", [](char*, std::mt19937&) {}},
      {"the point one place on",
       [](char* f, std::mt19937&) {
         char* dot = std::strchr(f, '.');
         if (dot[1] != '\0') std::swap(dot[0], dot[1]);
       }},
      {"a digit for the sign", [](char* f, std::mt19937&) { f[0] = '7'; }},
      {"the point for the sign", [](char* f, std::mt19937&) { f[0] = '.'; }},
      {"an exponent", [](char* f, std::mt19937&) { f[8] = 'e'; }},
      {"a second point", [](char* f, std::mt19937&) { f[f[1] == '.' ? 2 : 1] = '.'; }},
      {"a blank inside", [](char* f, std::mt19937& r) { f[1 + r() % 8] = ' '; }},
      {"a byte past '9'", [](char* f, std::mt19937& r) { f[1 + r() % 8] = ':'; }},
  };
  for (const auto& miss : nearMisses) {
    for (int request = 0; request < 40; ++request) {
      const int fields = 8 * 12 + static_cast<int>(rng() % 8);  // groups, then a tail
      std::vector<uint8_t> bytes;
      for (int g = 0; g * 8 < fields; ++g) {
        const std::size_t point = 1 + rng() % 8;  // the group's shape
        const int changed = static_cast<int>(rng() % 8);
        for (int k = 0; k < 8 && g * 8 + k < fields; ++k) {
          char field[fieldcases::fieldLength + 1] = {};
          field[0] = " +-"[rng() % 3];
          for (std::size_t j = 1; j < fieldcases::fieldLength; ++j) {
            field[j] = j == point ? '.' : static_cast<char>('0' + rng() % 10);
          }
          if (k == changed) miss.change(field, rng);
          bytes.insert(bytes.end(), field, field + fieldcases::fieldLength);
        }
      }
      SCOPED_TRACE(miss.what);
      expectFirmwareBitsForRequest(bytes);
    }
  }
}

// Fields whose shapes change from lane to lane, as the host tool writes them ("-.2474133",
// ".02906746", "1.2345678" side by side), after a run of groups of one shape: groups of
// shapes of at most seven digits (the float division) and of all of them (the double one),
// each lane also a near miss now and then.
TEST(FieldValue, MixedShapesLaneByLaneGiveTheFirmwaresBits) {
  // 'd' a digit, 's' a sign or a blank; the first four have at most seven digits.
  const char* const shapes[] = {"s.ddddddd", "sd.dddddd", "sdddddd.d", ".000ddddd", ".dddddddd",
                                "d.ddddddd", "dddd.dddd", "ddddddddd", "sdddddddd", "dddddddd."};
  constexpr std::size_t shortShapes = 4;
  const char* const misses[] = {"d.dd.dddd", ".ddd.dddd", "sdddd ddd", "d.ddde-dd", "s-ddddddd"};
  std::mt19937 rng(13);
  auto field = [&](const char* shape, std::vector<uint8_t>& bytes) {
    for (std::size_t j = 0; j < fieldcases::fieldLength; ++j) {
      const char c = shape[j];
      bytes.push_back(static_cast<uint8_t>(c == 'd'   ? '0' + rng() % 10
                                           : c == 's' ? " +-"[rng() % 3]
                                                      : c));
    }
  };
  for (int request = 0; request < 300; ++request) {
    std::vector<uint8_t> bytes;
    const std::size_t sameGroups = rng() % 4;
    for (std::size_t g = 0; g < sameGroups * 8; ++g) field(shapes[0], bytes);
    for (int g = 0; g < 24; ++g) {
      const std::size_t choices = rng() % 2 == 0 ? shortShapes : std::size(shapes);
      for (int k = 0; k < 8; ++k) {
        field(rng() % 16 == 0 ? misses[rng() % std::size(misses)] : shapes[rng() % choices], bytes);
      }
    }
    for (std::size_t tail = rng() % 8; tail > 0; --tail)
      field(shapes[rng() % std::size(shapes)], bytes);
    expectFirmwareBitsForRequest(bytes);
  }
}

TEST(FieldValue, FieldsTheHostWritesTakeTheExactPath) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) {
    // ECG-like values, the whole range a plain field covers, and small ones that need an
    // exponent.
    const double scale = std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 14) - 6));
    const double value = std::normal_distribution<double>(0.0, 1.0)(rng) * scale;
    const wire::SampleField field = wire::formatSample(value);
    if (std::abs(value) < 1e-14 || std::abs(value) >= 1e9) continue;  // beyond the window
    float exact = 0.0F;
    ASSERT_TRUE(
        model::exactDecimalValue(reinterpret_cast<const uint8_t*>(field.text.data()), exact))
        << "\"" << std::string(field.text.begin(), field.text.end()) << "\" for " << value;
    ASSERT_EQ(std::bit_cast<uint32_t>(exact), std::bit_cast<uint32_t>(field.stored));
  }
}

}  // namespace
