// Run-length encoder: runs by float equality, the run list in Prenos and After.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "rle.h"
#include "test_values.h"
#include "work_arrays.h"

namespace {
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float sentinel = -777.0F;

class RunLength : public ::testing::Test {
 protected:
  void SetUp() override { fillSentinels(); }

  static void fillSentinels() {
    std::fill(Prenos, Prenos + workArrayLength, sentinel);
    std::fill(After, After + workArrayLength, sentinel);
  }

  // Encodes `input` (the encoder may read nothing behind it) and returns the pairs.
  static std::vector<std::pair<float, float>> encode(std::vector<float> input) {
    fillSentinels();
    const int written = RLE(input.data(), static_cast<int>(input.size()));
    EXPECT_EQ(written % 2, 0);
    std::vector<std::pair<float, float>> pairs;
    for (int i = 0; i + 1 < written; i += 2) pairs.emplace_back(runListAt(i), runListAt(i + 1));
    // Nothing behind the run list is written.
    if (written < runListCapacity) {
      EXPECT_EQ(runListAt(written), sentinel);
    }
    return pairs;
  }
};

TEST_F(RunLength, RunsOfEqualValues) {
  using Pairs = std::vector<std::pair<float, float>>;
  struct Case {
    const char* what;
    std::vector<float> input;
    Pairs runs;
  };
  const Case cases[] = {
      {"single element", {2.5F}, {{2.5F, 1.0F}}},
      {"runs in input order, last run emitted", {0, 0, 5, 5, 5, 0}, {{0, 2}, {5, 3}, {0, 1}}},
      {"all 1024 equal", std::vector<float>(1024, -3.0F), {{-3.0F, 1024.0F}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(encode(tc.input), tc.runs);
  }
}

TEST_F(RunLength, SignedZerosJoinAndKeepTheFirstSign) {
  for (float first : {0.0F, -0.0F}) {
    const auto pairs = encode({first, -first, first});
    ASSERT_EQ(pairs.size(), 1U);
    EXPECT_EQ(bits(pairs[0].first), bits(first));
    EXPECT_EQ(pairs[0].second, 3.0F);
  }
}

TEST_F(RunLength, EveryNanIsARunOfOneAndKeepsItsBits) {
  const float payloadNan = std::bit_cast<float>(0x7FC01234U);
  const auto pairs = encode({nan, nan, payloadNan, 1.0F, 1.0F});
  ASSERT_EQ(pairs.size(), 4U);
  EXPECT_EQ(bits(pairs[0].first), bits(nan));
  EXPECT_EQ(bits(pairs[2].first), 0x7FC01234U);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(pairs[r].second, 1.0F);
  EXPECT_EQ(pairs[3], std::make_pair(1.0F, 2.0F));
}

TEST_F(RunLength, NoElementsGivesMinusOneAndWritesNothing) {
  float input[1] = {4.0F};
  EXPECT_EQ(RLE(input, 0), -1);
  EXPECT_EQ(RLE(input, -5), -1);
  for (int i = 0; i < workArrayLength; ++i) ASSERT_EQ(Prenos[i], sentinel);
}

// 1024 distinct values are 1024 runs, 2048 list values: the list fills Prenos and
// continues in After, and the lengths still add up to the input length.
TEST_F(RunLength, MoreThan512RunsContinueInAfter) {
  std::vector<float> input(workArrayLength);
  for (int n = 0; n < workArrayLength; ++n) input[n] = static_cast<float>(n);
  input[1022] = input[1023] = 0.5F;  // the last run has length 2

  const int written = RLE(input.data(), workArrayLength);
  ASSERT_EQ(written, 2 * 1023);
  EXPECT_EQ(Prenos[1022], 511.0F);  // run 511: value, then its length in Prenos[1023]
  EXPECT_EQ(Prenos[1023], 1.0F);
  EXPECT_EQ(After[0], 512.0F);  // run 512 is the first one in After
  EXPECT_EQ(runListAt(1024), 512.0F);
  EXPECT_EQ(runListAt(written - 2), 0.5F);
  EXPECT_EQ(runListAt(written - 1), 2.0F);
  EXPECT_EQ(After[written - workArrayLength], sentinel);

  float total = 0;
  for (int i = 1; i < written; i += 2) total += runListAt(i);
  EXPECT_EQ(total, 1024.0F);
}

TEST_F(RunLength, AlternatingValuesFillTheWholeStorageAndNoMore) {
  // A longer input than any work array would have more runs than the storage: the
  // list stops when full instead of writing past After.
  for (int length : {workArrayLength, workArrayLength + 476}) {
    SCOPED_TRACE(length);
    std::vector<float> input(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n) input[n] = (n % 2 == 0) ? 1.0F : -1.0F;
    EXPECT_EQ(RLE(input.data(), length), runListCapacity);
    EXPECT_EQ(runListAt(runListCapacity - 2), -1.0F);
    EXPECT_EQ(After[workArrayLength - 1], 1.0F);
  }
}
}  // namespace
