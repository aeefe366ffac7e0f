// Symlet-4 filter objects and the four-level decomposition with soft thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp_portable.h"
#include "qmf.h"
#include "sim_board.h"
#include "slot_probe.h"
#include "test_values.h"
#include "work_arrays.h"
#include "wt.h"

namespace {
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float sqrt2f = 1.41421354F;  // the low-pass taps sum to sqrt(2) in float

using Block = std::array<float, qmf_blockSize>;

Block filterOnce(qmfType* (*create)(), const Block& input) {
  qmfType* q = create();
  Block in = input;
  Block out{};
  EXPECT_EQ(qmf_filterBlock(q, in.data(), out.data(), qmf_blockSize), qmf_blockSize);
  qmf_destroy(q);
  return out;
}

TEST(QmfTables, FormAQuadratureMirrorPairBitForBit) {
  for (int k = 0; k < qmf_numTaps; ++k) {
    const float mirrored = (k % 2 == 1) ? qmflo_coefficients[7 - k] : -qmflo_coefficients[7 - k];
    EXPECT_EQ(bits(qmfhi_coefficients[k]), bits(mirrored)) << "k=" << k;
  }
}

TEST(QmfFilter, ImpulseGivesTheTableBackwards) {
  Block impulse{};
  impulse[0] = 1.0F;
  for (auto [create, table] : {std::pair{&qmfhi_create, qmfhi_coefficients},
                               std::pair{&qmflo_create, qmflo_coefficients}}) {
    const Block y = filterOnce(create, impulse);
    for (int n = 0; n < qmf_blockSize; ++n) {
      const float expected = n < qmf_numTaps ? table[7 - n] : 0.0F;
      EXPECT_EQ(bits(y[n]), bits(expected)) << "n=" << n;
    }
  }
  EXPECT_EQ(filterOnce(&qmflo_create, impulse)[0], 0.0322231017F);
}

TEST(QmfFilter, DcAndNyquistGains) {
  Block ones;
  ones.fill(1.0F);
  Block alternating;
  for (int n = 0; n < qmf_blockSize; ++n) alternating[n] = (n % 2 == 0) ? 1.0F : -1.0F;

  const Block lowDc = filterOnce(&qmflo_create, ones);
  const Block highDc = filterOnce(&qmfhi_create, ones);
  const Block highNyquist = filterOnce(&qmfhi_create, alternating);
  for (int n = 7; n < qmf_blockSize; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bits(lowDc[n]), bits(sqrt2f));
    // The high-pass taps do not cancel in float: the ordered sum leaves -2^-27.
    EXPECT_EQ(bits(highDc[n]), bits(-7.4505806e-9F));
    EXPECT_EQ(bits(highNyquist[n]), bits(n % 2 == 1 ? -sqrt2f : sqrt2f));
  }
}

TEST(QmfFilter, TwoBlocksContinueOneSignal) {
  constexpr std::size_t twoBlocks = std::size_t{2} * qmf_blockSize;
  std::array<float, twoBlocks> x;
  for (size_t n = 0; n < x.size(); ++n) x[n] = std::cos(0.37F * static_cast<float>(n)) + 0.25F;

  // Reference: the same table over all 64 samples in one kernel call.
  std::array<float, qmf_numTaps + twoBlocks - 1> state{};
  std::array<float, twoBlocks> whole{};
  arm_fir_instance_f32 S{};
  arm_fir_init_f32(&S, qmf_numTaps, qmflo_coefficients, state.data(), 2 * qmf_blockSize);
  arm_fir_f32(&S, x.data(), whole.data(), 2 * qmf_blockSize);

  std::array<float, twoBlocks> pieces{};
  qmfType* q = qmflo_create();
  qmf_filterBlock(q, &x[0], &pieces[0], qmf_blockSize);
  qmf_filterBlock(q, &x[qmf_blockSize], &pieces[qmf_blockSize], qmf_blockSize);
  qmf_destroy(q);
  for (size_t n = 0; n < x.size(); ++n) EXPECT_EQ(bits(pieces[n]), bits(whole[n])) << n;
}

struct SoftCase {
  float x, t, expected;
};

TEST(SoftThreshold, UsesTheExactComparisons) {
  // clang-format off
  const SoftCase cases[] = {
      // t = 2: the band -t..t, ends included, becomes +0.0; outside it shrinks by t.
      {2.0F, 2.0F, 0.0F},   {-2.0F, 2.0F, 0.0F}, {1.5F, 2.0F, 0.0F},  {-1.5F, 2.0F, 0.0F},
      {3.0F, 2.0F, 1.0F},   {-3.0F, 2.0F, -1.0F}, {0.0F, 2.0F, 0.0F}, {-0.0F, 2.0F, 0.0F},
      // t = 0 (the level's maximum is zero): x + 0, so -0.0 comes out as +0.0.
      {-3.0F, 0.0F, -3.0F}, {-0.0F, 0.0F, 0.0F},
      // t < 0 (every detail negative): moved away from zero, none becomes zero.
      {-1.0F, -0.4F, -1.4F}, {-0.1F, -0.4F, -0.5F},
      // NaN detail stays NaN; a NaN threshold makes every detail NaN.
      {nan, 2.0F, nan}, {3.0F, nan, nan}, {-3.0F, nan, nan}, {0.0F, nan, nan},
  };
  // clang-format on
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "x=" << tc.x << " t=" << tc.t);
    const float y = softThreshold(tc.x, tc.t);
    if (std::isnan(tc.expected)) {
      EXPECT_TRUE(std::isnan(y));
    } else {
      EXPECT_EQ(bits(y), bits(tc.expected));
    }
  }
}

TEST(SoftThreshold, AgreesWithTheTwoPlainComparisonsOnEveryEdgePair) {
  // The reference kernel's band test |x| < t and the two results formed before the
  // choice must give what the two comparisons give, bit for bit, NaNs included. The
  // board's kernel may return another NaN for a NaN (lanes commute the sum's operands):
  // no reply shows a NaN's sign or payload.
  auto plain = [](float x, float t) {
    if (x > 0.0F) return x < t ? 0.0F : x - t;
    return x > -t ? 0.0F : x + t;
  };
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float tiny = std::numeric_limits<float>::denorm_min();
  constexpr float smallest = std::numeric_limits<float>::min();
  constexpr float largest = std::numeric_limits<float>::max();
  const float justAbove = std::nextafter(2.0F, inf);
  const float justBelow = std::nextafter(2.0F, 0.0F);
  const float edges[] = {0.0F,      tiny,    smallest, 0.4F, justBelow, 2.0F,
                         justAbove, largest, inf,      nan,  -nan};
  for (const float magnitude : edges) {
    for (const float threshold : edges) {
      for (const float x : {magnitude, -magnitude}) {
        for (const float t : {threshold, -threshold}) {
          float reference = 0.0F;
          portable::soft_threshold_f32(&x, t, &reference, 1);
          ASSERT_EQ(bits(reference), bits(plain(x, t))) << "x=" << x << " t=" << t;
          const float board = softThreshold(x, t);
          if (!(std::isnan(board) && std::isnan(reference))) {
            ASSERT_EQ(bits(board), bits(reference)) << "x=" << x << " t=" << t;
          }
        }
      }
    }
  }
}

TEST(LevelThreshold, RoundsTheDoubleProductOnceExceptAtLevelTwo) {
  // A float product would give 0.450000018, 0.149999991 and 0.149999991 at levels 1, 3
  // and 4. At level 2 the two agree for every maximum (halving is exact).
  EXPECT_EQ(bits(levelThreshold(1, 1.125F)), bits(0.449999988F));
  EXPECT_EQ(bits(levelThreshold(4, 1.875F)), bits(0.150000006F));
  EXPECT_EQ(bits(levelThreshold(2, 1.125F)), bits(0.5625F));
  EXPECT_EQ(bits(levelThreshold(3, 1.25F)), bits(0.150000006F));

  // Level-1 details all -1 or -2: the threshold is negative and pushes them outwards.
  const float t = levelThreshold(1, -1.0F);
  EXPECT_EQ(bits(t), bits(-0.400000006F));
  EXPECT_EQ(bits(softThreshold(-1.0F, t)), bits(-1.39999998F));
  EXPECT_EQ(bits(softThreshold(-2.0F, t)), bits(-2.4000001F));
}

class Decomposition : public ::testing::Test {
 protected:
  void SetUp() override {
    for (float32_t* a : {InputData, Pomocna, Prenos, After, VystupWT}) {
      std::fill(a, a + workArrayLength, 0.0F);
    }
    slotProbe::reset();
  }
  void TearDown() override { slotProbe::reset(); }
  static void fillPrenos(float v) { std::fill(Prenos, Prenos + workArrayLength, v); }
};

TEST_F(Decomposition, AllZeroGivesPlusZeroEverywhere) {
  std::fill(VystupWT, VystupWT + workArrayLength, 9.0F);
  wt();
  for (int n = 0; n < workArrayLength; ++n) ASSERT_EQ(bits(VystupWT[n]), 0U) << n;
}

TEST_F(Decomposition, ConstantOneGoldenLayout) {
  // Each low-pass pass scales a constant by sqrt(2): 1.414, 2, 2.828, 4. The high-pass
  // residues are negative (level 1: -2^-27), so every threshold is negative and every
  // detail moves outwards by |0.4, 0.5, 0.12, 0.08 x detail|.
  struct Span {
    int from, to;
    float value;
  };
  const Span spans[] = {{0, 511, -1.04308127e-8F},
                        {512, 767, -1.78813934e-7F},
                        {768, 895, -1.66893006e-8F},
                        {896, 959, -2.57492076e-7F},
                        {960, 1023, 4.0F}};
  fillPrenos(1.0F);
  wt();
  for (const auto& span : spans) {
    for (int n = span.from; n <= span.to; ++n) ASSERT_EQ(bits(VystupWT[n]), bits(span.value)) << n;
  }
}

TEST_F(Decomposition, NanAsFirstDetailPoisonsTheLevelElsewhereOnlyItsOwnPlaces) {
  // Prenos[0] enters detail 0 (the window of output 0 ends there) and so the maximum.
  Prenos[0] = nan;
  wt();
  for (int n = 0; n < 512; ++n) ASSERT_TRUE(std::isnan(VystupWT[n])) << n;

  // Prenos[500] reaches outputs 500..507, that is details 250..253; the maximum
  // skips them, so the rest keep the threshold of the clean constant signal.
  fillPrenos(1.0F);
  Prenos[500] = nan;
  wt();
  for (int n = 0; n < 512; ++n) {
    if (n >= 250 && n <= 253) {
      EXPECT_TRUE(std::isnan(VystupWT[n])) << n;
    } else {
      ASSERT_EQ(bits(VystupWT[n]), bits(-1.04308127e-8F)) << n;
    }
  }
}

TEST_F(Decomposition, EightPassesOneObjectAtATime) {
  fillPrenos(1.0F);
  wt();
  EXPECT_EQ(slotProbe::takes(), 8U);
  EXPECT_EQ(slotProbe::peakLiveObjects(), 1U);
  EXPECT_EQ(slotProbe::liveObjects(), 0U);
}

TEST_F(Decomposition, AllocationFailureFailsTheNode) {
  // First pass, a low-pass pass, the last pass.
  for (std::size_t successes : {0U, 3U, 7U}) {
    SCOPED_TRACE(successes);
    sim::reset();
    slotProbe::reset();
    slotProbe::failAfter(successes);
    EXPECT_EQ(sim::run(+[] { wt(); }), sim::RunEnded::Why::halted);
    EXPECT_EQ(sim::displayText(), "NOMEM");
    EXPECT_EQ(slotProbe::liveObjects(), 0U);
  }
}
}  // namespace
