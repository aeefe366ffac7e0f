// evaluate's way through the model without text against the text path: the samples'
// stored values against their fields, and the reply decoded from the chain's run list
// against checkReply of the model's records, on blocks of edge values and random ones.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "decoded_reply_check.h"
#include "signal_file.h"

namespace {

constexpr std::size_t blockSize = wire::maxSamples;

std::vector<double> ecgBlock() {
  const signal_file::Result read =
      signal_file::read(std::string(SIGCOMP_DATA) + "/ecg-208-1.txt", {});
  EXPECT_TRUE(read.ok) << read.error;
  return read.samples;
}

// A block of the ECG with every stride-th sample replaced by `edge(i)`.
std::vector<double> ecgWith(std::size_t stride, const std::function<double(std::size_t)>& edge) {
  std::vector<double> block = ecgBlock();
  for (std::size_t i = 0; i < block.size(); i += stride) block[i] = edge(i);
  return block;
}

TEST(DecodedReply, BlocksOfEdgeValuesDecodeAsTheTextPath) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* name;
    std::vector<double> samples;
  };
  const std::vector<Case> cases = {
      {"the ECG block", ecgBlock()},
      {"WFDB values, adu / 200", ecgWith(1, [](std::size_t i) { return (int(i) - 512) / 200.0; })},
      {"adu / 2.5 and / 1000",
       ecgWith(2, [](std::size_t i) { return int(i) / (i % 4 ? 2.5 : 1000.0); })},
      {"negative zeros", ecgWith(3, [](std::size_t) { return -0.0; })},
      {"a block of zeros", std::vector<double>(blockSize, 0.0)},
      {"a constant", std::vector<double>(blockSize, -1.25)},
      {"tiny values", ecgWith(5, [&](std::size_t i) { return i % 2 ? 1e-30 : -tiny; })},
      {"huge values", ecgWith(7, [](std::size_t i) { return i % 2 ? 1e30 : -3.3e38; })},
      {"beyond single precision", ecgWith(97, [](std::size_t) { return 1e300; })},
      {"fields that are not exact",
       ecgWith(2, [](std::size_t i) { return (1.0 + static_cast<double>(i)) / 3.0; })},
      {"long integers",
       ecgWith(4, [](std::size_t i) { return 123456789.0 + static_cast<double>(i); })},
      {"values near 10", ecgWith(1, [](std::size_t i) { return i % 2 ? 9.99999999 : -9.9999999; })},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.samples.size(), blockSize) << c.name;
    EXPECT_EQ(decoded_check::difference(c.samples), "") << c.name;
  }
}

TEST(DecodedReply, RandomBlocksDecodeAsTheTextPath) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int round = 0; round < 60; ++round) {
    const double scale = std::pow(10.0, static_cast<int>(rng() % 13) - 6);
    const double gain = 1.0 + static_cast<double>(rng() % 2000);
    std::vector<double> block(blockSize);
    for (double& v : block) {
      switch (rng() % 4) {
        case 0:  // a record's adu / gain
          v = std::round(noise(rng) * 300.0) / gain;
          break;
        case 1:
          v = noise(rng) * scale;
          break;
        case 2:  // any bit pattern but NaN
          do {
            v = std::bit_cast<double>(rng());
          } while (std::isnan(v));
          break;
        default:  // zeros make long runs
          v = 0.0;
          break;
      }
    }
    ASSERT_EQ(decoded_check::difference(block), "") << "round " << round;
  }
}

}  // namespace
