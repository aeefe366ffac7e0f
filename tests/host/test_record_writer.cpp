// The host's record writer and reader against the node's record text: the same 16 bytes
// as ftoa, and the value a reply reader parses from them, for the edges of the short
// form, the values beyond it and floats of every kind.
#include "record_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "record_text.h"
#include "wire.h"

namespace {

void expectNodesRecord(float v) {
  char node[recordBufferLength];
  std::memset(node, '0', sizeof node);
  ftoa(v, node, 7);
  char host[wire::recordLength];
  model::writeRecord(v, host);
  const std::string expected(node, wire::recordLength);
  ASSERT_EQ(std::string(host, wire::recordLength), expected)
      << "value " << v << " (bits 0x" << std::hex << std::bit_cast<uint32_t>(v) << ")";

  double parsed = 0;
  const bool parses = wire::parseRecord(
      std::span(reinterpret_cast<const uint8_t*>(node), wire::recordLength), parsed);
  double read = 0;
  ASSERT_EQ(model::recordValue(v, read), parses) << expected;
  if (parses) {
    ASSERT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(parsed))
        << expected << ": read " << read << ", a reader parses " << parsed;
  }
}

// The records of `values` written together, eight to a step with mixed forms and signs
// in one step, each the record writeRecord gives alone.
void expectWrittenTogether(std::span<const float> values) {
  std::vector<char> together(values.size() * wire::recordLength);
  model::writeRecords(values, together.data());
  for (std::size_t i = 0; i < values.size(); ++i) {
    char alone[wire::recordLength];
    model::writeRecord(values[i], alone);
    ASSERT_EQ(std::string(together.data() + i * wire::recordLength, wire::recordLength),
              std::string(alone, wire::recordLength))
        << "value " << i << " of " << values.size() << ": " << values[i];
  }
}

// The values of `values` read together, eight to a step, each what recordValue reads
// alone, and refused together when any one is refused alone.
void expectReadTogether(std::span<const float> values) {
  std::vector<double> together(values.size());
  const bool all = model::recordValues(values, together);
  bool each = true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    double alone = 0;
    if (!model::recordValue(values[i], alone)) {
      each = false;
      continue;
    }
    ASSERT_EQ(std::bit_cast<uint64_t>(together[i]), std::bit_cast<uint64_t>(alone))
        << "value " << i << " of " << values.size() << ": " << values[i] << " read as "
        << together[i] << ", alone as " << alone;
  }
  ASSERT_EQ(all, each) << values.size() << " values";
}

TEST(RecordWriter, EdgesOfTheShortFormAndBeyondAreTheNodesRecords) {
  const float below10 = std::nextafter(10.0F, 0.0F);
  const std::vector<float> values = {0.0F,
                                     -0.0F,
                                     1.0F,
                                     -1.0F,
                                     9.0F,
                                     10.0F,
                                     -10.0F,
                                     below10,
                                     -below10,
                                     0.5F,
                                     -0.5F,
                                     1e-7F,
                                     -1e-7F,
                                     1e-8F,
                                     -1e-8F,
                                     0.99999994F,
                                     -0.99999994F,
                                     9.9999999F,
                                     0.1F,
                                     0.3F,
                                     3.1415927F,
                                     -2.7182817F,
                                     12.0F,
                                     1023.0F,
                                     1024.0F,
                                     123456.78F,
                                     -98765.43F,
                                     2147483520.0F,
                                     2147483648.0F,
                                     -2147483648.0F,
                                     3.4028235e38F,
                                     std::numeric_limits<float>::denorm_min(),
                                     -std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::min(),
                                     INFINITY,
                                     -INFINITY,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     -std::numeric_limits<float>::quiet_NaN()};
  for (const float v : values) expectNodesRecord(v);
  // Every length up to two steps and a tail, so each lane and each tail length is seen.
  for (std::size_t n = 0; n <= values.size(); ++n) {
    expectWrittenTogether(std::span(values).first(n));
    expectReadTogether(std::span(values).first(n));
    // From the other end too: the refused values (the last ones) in every lane.
    expectReadTogether(std::span(values).last(n));
  }
  // Values whose fraction scales to 10^7 - 1 or to a whole unit.
  std::vector<float> nearUnit;
  const auto first = std::bit_cast<uint32_t>(0.9999990F);
  for (uint32_t b = first; b < std::bit_cast<uint32_t>(1.0F); ++b) {
    const float v = std::bit_cast<float>(b);
    expectNodesRecord(v);
    expectNodesRecord(v + 8.0F);
    expectNodesRecord(-v);
    nearUnit.insert(nearUnit.end(), {v, v + 8.0F, -v});
  }
  expectWrittenTogether(nearUnit);
  expectReadTogether(nearUnit);
}

// Whole numbers take their own digits from 10 to 10^7: every one up to 2^17, then every
// digit count's edges and a stride through the rest, and the neighbours that do not.
TEST(RecordWriter, WholeNumbersAreTheNodesRecords) {
  std::vector<float> values;
  for (uint32_t x = 0; x <= (1u << 17); ++x) values.push_back(static_cast<float>(x));
  for (uint32_t x = (1u << 17); x < 10000000u; x += 997) values.push_back(static_cast<float>(x));
  for (const float p : {100.0F, 1000.0F, 1e4F, 1e5F, 1e6F, 1e7F}) {
    values.insert(values.end(), {p - 1.0F, p, p + 1.0F, std::nextafter(p, 0.0F),
                                 std::nextafter(p, 1e30F), -p, -(p - 1.0F)});
  }
  for (const float v : {10.5F, 99.25F, 16777216.0F, 16777218.0F}) values.push_back(v);
  for (const float v : values) expectNodesRecord(v);
  expectWrittenTogether(values);
  expectReadTogether(values);
}

TEST(RecordWriter, RandomFloatsAreTheNodesRecords) {
  std::mt19937 rng(11);
  std::normal_distribution<float> signal(0.0F, 0.5F);
  std::vector<float> drawn;
  for (int i = 0; i < 300000; ++i) {
    const float a = signal(rng);
    const float b = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    // Every bit pattern of the short form's magnitudes (below 16) is as likely.
    const float c = std::bit_cast<float>(static_cast<uint32_t>(rng() % 0x41800000u) |
                                         (static_cast<uint32_t>(rng()) & 0x80000000u));
    for (const float v : {a, b, c}) expectNodesRecord(v);
    drawn.insert(drawn.end(), {a, b, c});
  }
  expectWrittenTogether(drawn);
  expectReadTogether(drawn);
}

}  // namespace
