// The FIR and maximum kernels: exact order of arithmetic, history, scan rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp.h"
#include "test_values.h"

namespace {
constexpr float ulpAtOne = 0x1p-23F;
constexpr float halfUlpAtOne = 0x1p-24F;

// One output of a fresh 4-tap filter whose window is exactly `window`: with a zero
// history, output 3 of a 4-sample block is sum c[k] * window[k].
float windowSum(const std::array<float, 4>& c, const std::array<float, 4>& window) {
  arm_fir_instance_f32 S{};
  std::array<float, 4 + 4 - 1> state{};
  std::array<float, 4> out{};
  arm_fir_init_f32(&S, 4, c.data(), state.data(), 4);
  arm_fir_f32(&S, window.data(), out.data(), 4);
  return out[3];
}

struct OrderCase {
  const char* what;
  std::array<float, 4> c;
  std::array<float, 4> window;
  float expected;   // products rounded, summed k = 0..3 from +0.0 in float
  float different;  // what the named other order gives instead
};

// Each case comes out differently under one of the wrong orders of arithmetic.
// clang-format off
const OrderCase orderCases[] = {
    // 1 + 3 half-ulps one at a time stays 1; summed from the small end (or in double,
    // then rounded) the three half-ulps add up to a tie that rounds up to 1 + 2 ulps.
    {"descending or double sum", {1, 1, 1, 1}, {1, halfUlpAtOne, halfUlpAtOne, halfUlpAtOne},
     1.0F, 1.0F + 2 * ulpAtOne},
    // Pairwise: (1 + h) + (h + h) = 1 + 1 ulp.
    {"pairwise sum", {1, 1, 1, 1}, {1, halfUlpAtOne, halfUlpAtOne, halfUlpAtOne}, 1.0F,
     1.0F + ulpAtOne},
    // (1 + u)^2 = 1 + 2u + u^2: the rounded product cancels exactly against -(1 + 2u),
    // a fused multiply-add or a double accumulator keeps the u^2 = 2^-46.
    {"fused multiply-add or double accumulator", {1, 1.0F + ulpAtOne, 0, 0},
     {-(1.0F + 2 * ulpAtOne), 1.0F + ulpAtOne, 0, 0}, 0.0F, 0x1p-46F},
    // Products that are all -0.0 summed onto +0.0 give +0.0; starting the sum from the
    // first product would give -0.0.
    {"accumulator seeded with the first product", {1, 1, 1, 1}, {-0.0F, -0.0F, -0.0F, -0.0F},
     0.0F, -0.0F},
};
// clang-format on

TEST(FirKernel, SumsRoundedProductsInAscendingOrderFromPlusZero) {
  for (const auto& tc : orderCases) {
    SCOPED_TRACE(tc.what);
    ASSERT_NE(bits(tc.expected), bits(tc.different));
    EXPECT_EQ(bits(windowSum(tc.c, tc.window)), bits(tc.expected));
  }
}

TEST(FirKernel, FirstTapWeightsOldestSampleAndImpulseResponseIsTableBackwards) {
  const std::array<float, 3> c{1.0F, 2.0F, 4.0F};
  std::array<float, 3 + 5 - 1> state{};
  arm_fir_instance_f32 S{};
  arm_fir_init_f32(&S, 3, c.data(), state.data(), 5);
  const std::array<float, 5> x{1, 0, 0, 0, 0};
  std::array<float, 5> y{};
  arm_fir_f32(&S, x.data(), y.data(), 5);
  EXPECT_EQ(y, (std::array<float, 5>{4, 2, 1, 0, 0}));
}

TEST(FirKernel, InitZeroesHistoryAndBlockAndKeepsTheTable) {
  const std::array<float, 3> c{0.5F, 0.25F, 0.125F};
  std::array<float, 3 + 4 - 1> state;
  state.fill(7.0F);
  arm_fir_instance_f32 S{};
  arm_fir_init_f32(&S, 3, c.data(), state.data(), 4);
  EXPECT_EQ(S.numTaps, 3);
  EXPECT_EQ(S.pCoeffs, c.data());
  EXPECT_EQ(S.pState, state.data());
  for (float v : state) EXPECT_EQ(bits(v), 0U);
}

// Any split of a signal into blocks gives the same outputs as one call, including
// blocks shorter than the history (where the history update overlaps itself).
TEST(FirKernel, BlockwiseEqualsOnePass) {
  constexpr int taps = 5;
  constexpr int length = 23;
  const std::array<float, taps> c{0.1F, -0.7F, 0.33F, 1.9F, -0.05F};
  std::vector<float> x(length);
  for (int n = 0; n < length; ++n) x[n] = std::sin(0.7F * static_cast<float>(n)) * 3.0F;

  std::vector<float> whole(length);
  std::vector<float> state(taps + length - 1);
  arm_fir_instance_f32 S{};
  arm_fir_init_f32(&S, taps, c.data(), state.data(), length);
  arm_fir_f32(&S, x.data(), whole.data(), length);

  const std::vector<int> splits[] = {{1, 1, 1, 20}, {3, 2, 7, 11}, {10, 13}};
  for (const auto& split : splits) {
    std::vector<float> pieces(length);
    std::vector<float> st(taps + 20 - 1);
    arm_fir_init_f32(&S, taps, c.data(), st.data(), 20);  // 20: the longest block below
    int at = 0;
    for (int len : split) {
      arm_fir_f32(&S, &x[at], &pieces[at], static_cast<uint32_t>(len));
      at += len;
    }
    ASSERT_EQ(at, length);
    for (int n = 0; n < length; ++n) EXPECT_EQ(bits(pieces[n]), bits(whole[n])) << "n=" << n;
  }
}

// The history-only and even-output calls against the plain kernel run beside them on the
// same signal: call by call, the same history, and the plain kernel's even outputs, with
// a state that holds the history alone and blocks longer than that state.
struct SplitCase {
  uint16_t taps;
  std::vector<uint32_t> blocks;  // includes blocks shorter than the history and odd ones
};

const SplitCase splitCases[] = {
    {8, {32, 32, 32, 3, 5, 1, 16, 17}},
    {101, {128, 1024, 7, 99, 100, 101, 250}},
    {3, {1, 2, 3, 4, 9}},
    {1, {1, 6}},
};

class FirCalls : public ::testing::TestWithParam<SplitCase> {
 protected:
  void SetUp() override {
    const SplitCase& tc = GetParam();
    c.resize(tc.taps);
    for (uint32_t k = 0; k < tc.taps; ++k) c[k] = 0.9F * std::cos(1.3F * static_cast<float>(k));
    uint32_t total = 0;
    for (uint32_t b : tc.blocks) {
      longest = std::max(longest, b);
      total += b;
    }
    x.resize(total);
    for (uint32_t n = 0; n < total; ++n) x[n] = std::sin(0.61F * static_cast<float>(n)) * 7.0F;
    plainState.assign(tc.taps + longest - 1, 0.0F);
    arm_fir_init_f32(&plain, tc.taps, c.data(), plainState.data(), longest);
    // Room for the history alone (a block of one): these calls keep nothing else there.
    otherState.assign(tc.taps, 0.0F);
    arm_fir_init_f32(&other, tc.taps, c.data(), otherState.data(), 1);
  }

  void expectSameHistory() const {
    for (uint32_t i = 0; i + 1 < GetParam().taps; ++i) {
      ASSERT_EQ(bits(otherState[i]), bits(plainState[i])) << "history " << i;
    }
  }

  std::vector<float> c, x, plainState, otherState;
  uint32_t longest = 0;
  arm_fir_instance_f32 plain{}, other{};
};

TEST_P(FirCalls, HistoryOnlyCallLeavesThePlainKernelsHistory) {
  std::vector<float> y(longest);
  uint32_t at = 0;
  for (uint32_t b : GetParam().blocks) {
    SCOPED_TRACE(::testing::Message() << "block of " << b << " at " << at);
    arm_fir_f32(&plain, &x[at], y.data(), b);
    fir_history_f32(&other, &x[at], b);
    expectSameHistory();
    at += b;
  }
}

TEST_P(FirCalls, EvenOutputsAreThePlainKernelsEvenOnes) {
  std::vector<float> y(longest);
  uint32_t at = 0;
  for (uint32_t b : GetParam().blocks) {
    SCOPED_TRACE(::testing::Message() << "block of " << b << " at " << at);
    arm_fir_f32(&plain, &x[at], y.data(), b);
    std::vector<float> kept(b / 2 + 2, 5.5F);
    fir_even_outputs_f32(&other, &x[at], kept.data(), b);
    for (uint32_t n = 0; n < b; n += 2) ASSERT_EQ(bits(kept[n / 2]), bits(y[n])) << n;
    EXPECT_EQ(kept[(b + 1) / 2], 5.5F) << "wrote past the kept outputs";
    expectSameHistory();
    at += b;
  }
}

INSTANTIATE_TEST_SUITE_P(Splits, FirCalls, ::testing::ValuesIn(splitCases));

struct MaxCase {
  const char* what;
  std::vector<float> values;
  float max;
  uint32_t index;
};

TEST(MaxKernel, ScansInOrderAndReplacesOnlyOnStrictlyGreater) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const MaxCase cases[] = {
      {"single element", {-3.0F}, -3.0F, 0},
      {"all negative", {-5.0F, -2.0F, -7.0F}, -2.0F, 1},
      {"first of equal maxima", {1.0F, 3.0F, 2.0F, 3.0F}, 3.0F, 1},
      {"+0 before -0", {0.0F, -0.0F}, 0.0F, 0},
      {"-0 before +0", {-0.0F, 0.0F}, -0.0F, 0},
      {"NaN later is skipped", {1.0F, nan, 2.0F, nan}, 2.0F, 2},
      {"NaN first wins", {nan, 5.0F, 9.0F}, nan, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::vector<float> before = tc.values;
    float result = 42.0F;
    uint32_t index = 99;
    arm_max_f32(tc.values.data(), static_cast<uint32_t>(tc.values.size()), &result, &index);
    EXPECT_EQ(bits(result), bits(tc.max));
    EXPECT_EQ(index, tc.index);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(bits(tc.values[i]), bits(before[i]));
  }
}
}  // namespace
