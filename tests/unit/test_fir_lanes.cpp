// The FIR kernels this build chose against the portable ones, bit for bit: every output
// and the history after every call, on the production tables and on hostile random ones;
// and its soft threshold against the portable one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp.h"
#include "dsp_portable.h"
#include "filter.h"
#include "qmf.h"
#include "test_values.h"
#include "wt.h"

namespace {

// Mostly ordinary values, with NaNs (two payloads), infinities, subnormals, +-0 and
// huge values that overflow in the products or the sums.
float hostileValue(std::mt19937& rng) {
  constexpr float nanWithPayload = std::numeric_limits<float>::quiet_NaN();
  switch (rng() % 16) {
    case 0:
      return std::bit_cast<float>(static_cast<uint32_t>(0x7FC00000u | (rng() & 0x3FFFFFu)));
    case 1:
      return -nanWithPayload;
    case 2:
      return (rng() & 1) ? INFINITY : -INFINITY;
    case 3:
      return std::bit_cast<float>(static_cast<uint32_t>(rng() & 0x807FFFFFu));  // subnormal or +-0
    case 4:
      return (rng() & 1) ? 0.0F : -0.0F;
    case 5:
      return std::ldexp(1.0F, 100 + static_cast<int>(rng() % 28)) * ((rng() & 1) ? 1.0F : -1.0F);
    default:
      return std::normal_distribution<float>(0.0F, 1.0F)(rng);
  }
}

// Calls both kernels with the same table on the same blocks, one call per size. Every
// output that is a number must have the reference's bits; a NaN must be a NaN. Which
// NaN comes out of an operation on two NaNs depends on the operand the compiler puts
// first (x86 keeps the first one's payload and sign), and the compiler may swap the
// operands of a product in either kernel: no reply can show it, as a NaN's record is
// that of zero and a NaN ends every run.
// Which call: every output (arm_fir_f32) or the even ones (fir_even_outputs_f32), whose
// calls may exceed the block size the state was set up for.
enum class Outputs { all, even };

void expectSameAsReference(const std::vector<float>& taps, const std::vector<float>& input,
                           const std::vector<uint32_t>& calls, const char* what,
                           Outputs outputs = Outputs::all) {
  SCOPED_TRACE(what);
  SCOPED_TRACE(outputs == Outputs::all ? "all outputs" : "even outputs");
  uint32_t largest = 1;
  for (uint32_t n : calls) largest = std::max(largest, n);
  const auto numTaps = static_cast<uint16_t>(taps.size());
  std::vector<float> stateLanes(numTaps + largest - 1);
  std::vector<float> stateReference(stateLanes.size());
  arm_fir_instance_f32 lanes{};
  arm_fir_instance_f32 reference{};
  arm_fir_init_f32(&lanes, numTaps, taps.data(), stateLanes.data(), largest);
  arm_fir_init_f32(&reference, numTaps, taps.data(), stateReference.data(), largest);

  std::size_t at = 0;
  for (std::size_t call = 0; call < calls.size(); ++call) {
    const uint32_t n = calls[call];
    ASSERT_LE(at + n, input.size());
    const uint32_t produced = outputs == Outputs::all ? n : (n + 1) / 2;
    std::vector<float> yLanes(produced);
    std::vector<float> yReference(produced);
    if (outputs == Outputs::all) {
      arm_fir_f32(&lanes, &input[at], yLanes.data(), n);
      portable::arm_fir_f32(&reference, &input[at], yReference.data(), n);
    } else {
      fir_even_outputs_f32(&lanes, &input[at], yLanes.data(), n);
      portable::fir_even_outputs_f32(&reference, &input[at], yReference.data(), n);
    }
    for (uint32_t i = 0; i < produced; ++i) {
      if (std::isnan(yReference[i]) && std::isnan(yLanes[i])) continue;
      ASSERT_EQ(bits(yLanes[i]), bits(yReference[i]))
          << "call " << call << " (" << n << " samples), output " << i << ": " << yLanes[i]
          << " against " << yReference[i];
    }
    for (uint16_t i = 0; i + 1 < numTaps; ++i) {
      ASSERT_EQ(bits(stateLanes[i]), bits(stateReference[i]))
          << "history " << i << " after call " << call;
    }
    at += n;
  }
}

std::vector<float> randomValues(std::mt19937& rng, std::size_t n, bool hostile) {
  std::vector<float> v(n);
  for (float& x : v) x = hostile ? hostileValue(rng) : std::normal_distribution<float>(0, 1)(rng);
  return v;
}

TEST(FirLanes, ChainCallsOnTheProductionTablesMatchThePortableKernel) {
  std::mt19937 rng(3);
  const std::vector<float> stage1(filter_coefficients, filter_coefficients + filter_numTaps);
  const std::vector<float> stage2(filter2_coefficients, filter2_coefficients + filter_numTaps);
  const std::vector<float> high(qmfhi_coefficients, qmfhi_coefficients + qmf_numTaps);
  const std::vector<float> low(qmflo_coefficients, qmflo_coefficients + qmf_numTaps);
  // A stage: the priming call, then the block. A wavelet pass: 32-sample calls.
  const std::vector<uint32_t> stageCalls = {128, 1024};
  const std::vector<uint32_t> passCalls(33, 32);
  for (const bool hostile : {false, true}) {
    const std::vector<float> input = randomValues(rng, 1152, hostile);
    expectSameAsReference(stage1, input, stageCalls, "stage 1");
    expectSameAsReference(stage2, input, stageCalls, "stage 2");
    expectSameAsReference(high, input, passCalls, "high pass");
    expectSameAsReference(low, input, passCalls, "low pass");
    // The wavelet passes as the chain makes them: each level's even outputs in one call.
    for (const uint32_t level : {1024U, 512U, 256U, 128U}) {
      expectSameAsReference(high, input, {32, level}, "high pass, even", Outputs::even);
      expectSameAsReference(low, input, {32, level}, "low pass, even", Outputs::even);
    }
  }
}

TEST(FirLanes, RandomTablesAndSizesMatchThePortableKernel) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const auto numTaps = static_cast<uint16_t>(1 + rng() % 130);
    const std::vector<float> taps = randomValues(rng, numTaps, true);
    std::vector<uint32_t> calls;
    std::size_t total = 0;
    for (int c = 0; c < 4; ++c) {
      calls.push_back(1 + rng() % 300);  // shorter and longer than the history, any remainder
      total += calls.back();
    }
    const std::vector<float> input = randomValues(rng, total, round % 2 == 0);
    expectSameAsReference(taps, input, calls, "random table");
    expectSameAsReference(taps, input, calls, "random table", Outputs::even);
  }
  // Longer than the lanes' chunk of the even outputs and than one run of strands, odd
  // lengths, and tables at and beyond the longest the strands and the even lanes take.
  const std::vector<float> input = randomValues(rng, 4000, true);
  for (const auto numTaps : {8, 101, 128, 129, 256, 257}) {
    const std::vector<float> taps = randomValues(rng, static_cast<std::size_t>(numTaps), true);
    expectSameAsReference(taps, input, {1, 1025, 1537, 3}, "long calls");
    expectSameAsReference(taps, input, {1, 1025, 1537, 3}, "long calls", Outputs::even);
    // Blocks one run of strands covers, read from the history and the block where they
    // lie: shorter runs than the history, so several lanes start inside it, and the longest.
    expectSameAsReference(taps, input, {8, 128, 1024, 136, 1016}, "one run a call");
  }
}

}  // namespace

namespace {

// The soft threshold this build chose against the portable one: hostile values against
// hostile thresholds (NaN, infinities, zeros of both signs, subnormals), every length
// up to a few lane groups and the chain's, every output by its bits (NaN for NaN).
TEST(ThresholdLanes, MatchesThePortableKernel) {
  std::mt19937 rng(17);
  for (int round = 0; round < 400; ++round) {
    const float t = round % 4 == 0 ? hostileValue(rng) : std::abs(hostileValue(rng));
    const uint32_t n = round < 100 ? static_cast<uint32_t>(round) : 1 + rng() % 600;
    std::vector<float> x = randomValues(rng, n, true);
    for (std::size_t i = 0; i < x.size(); i += 7) x[i] = (rng() & 1) ? t : -t;  // on the edges
    std::vector<float> lanes(n);
    std::vector<float> reference(n);
    soft_threshold_f32(x.data(), t, lanes.data(), n);
    portable::soft_threshold_f32(x.data(), t, reference.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
      if (std::isnan(reference[i]) && std::isnan(lanes[i])) continue;
      ASSERT_EQ(bits(lanes[i]), bits(reference[i]))
          << "x = " << x[i] << ", t = " << t << ", at " << i << " of " << n;
    }
  }
}

}  // namespace

namespace {

// The maximum this build chose against the portable scan: value bits and index, with
// ties of equal maxima, zeros of both signs as the largest values, NaNs first and
// inside, infinities, and lengths around the lanes' groups.
TEST(MaxLanes, MatchesThePortableKernel) {
  std::mt19937 rng(23);
  for (int round = 0; round < 2000; ++round) {
    const uint32_t n = round < 80 ? static_cast<uint32_t>(round + 1) : 1 + rng() % 600;
    std::vector<float> x = randomValues(rng, n, true);
    switch (round % 5) {
      case 0:  // several equal maxima
        for (int k = 0; k < 3; ++k) x[rng() % n] = 1e30F;
        break;
      case 1:  // nothing above zero: the first zero of either sign decides
        for (float& v : x) v = (rng() % 3 == 0) ? ((rng() & 1) ? 0.0F : -0.0F) : -std::abs(v);
        break;
      case 2:  // a NaN first or anywhere
        x[(rng() & 1) ? 0 : rng() % n] = std::numeric_limits<float>::quiet_NaN();
        break;
      default:
        break;
    }
    float lanes = 0.0F;
    float reference = 0.0F;
    uint32_t lanesAt = 0;
    uint32_t referenceAt = 0;
    arm_max_f32(x.data(), n, &lanes, &lanesAt);
    portable::arm_max_f32(x.data(), n, &reference, &referenceAt);
    ASSERT_EQ(lanesAt, referenceAt) << "round " << round << ", " << n << " values";
    ASSERT_EQ(bits(lanes), bits(reference)) << "round " << round << ", " << n << " values";
  }
}

}  // namespace
