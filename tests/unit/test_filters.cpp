// The two FIR stages: their tables, the primed history, golden outputs and the filter slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter.h"
#include "filter_slot.h"
#include "fir.h"
#include "qmf.h"
#include "sim_board.h"
#include "slot_probe.h"
#include "test_values.h"
#include "work_arrays.h"

namespace {
void fillAll(float32_t* array, float value) {
  std::fill(array, array + workArrayLength, value);
}

class FirStage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (float32_t* a : {InputData, Pomocna, Prenos, After, VystupWT}) fillAll(a, 0.0F);
    slotProbe::reset();
  }
  void TearDown() override { slotProbe::reset(); }
};

TEST(FilterTables, AreSymmetricBitForBit) {
  for (const float32_t* c : {filter_coefficients, filter2_coefficients}) {
    for (int k = 0; k <= 50; ++k) EXPECT_EQ(bits(c[100 - k]), bits(c[k])) << "k=" << k;
  }
}

TEST(FilterObject, StartsWithZeroHistoryOnItsOwnStateAndTable) {
  filterType* f = filter2_create();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->instance.numTaps, filter_numTaps);
  EXPECT_EQ(f->instance.pState, f->state);
  EXPECT_EQ(f->instance.pCoeffs, filter2_coefficients);
  for (float v : f->state) ASSERT_EQ(bits(v), 0U);

  std::vector<float> in(filter_blockSize, 1.0F), out(filter_blockSize);
  EXPECT_EQ(filter_filterBlock(f, in.data(), out.data(), 300), 300);
  filter_reset(f);
  for (float v : f->state) ASSERT_EQ(bits(v), 0U);
  filter_destroy(f);
}

TEST(FilterSlot, HoldsOneObjectOfEitherKindAtATime) {
  filterType* fir = filter_create();
  ASSERT_NE(fir, nullptr);
  EXPECT_EQ(filter2_create(), nullptr);
  EXPECT_EQ(qmfhi_create(), nullptr);
  EXPECT_EQ(qmflo_create(), nullptr);
  filter_destroy(nullptr);
  EXPECT_TRUE(filterSlot::taken()) << "only the holder gives the slot back";
  filter_destroy(fir);

  qmfType* qmf = qmflo_create();
  ASSERT_NE(qmf, nullptr);
  EXPECT_EQ(static_cast<void*>(qmf), static_cast<void*>(fir)) << "one slot for both kinds";
  EXPECT_EQ(filter_create(), nullptr);
  qmf_destroy(qmf);
  EXPECT_FALSE(filterSlot::taken());
}

TEST_F(FirStage, AllZeroInputGivesPlusZeroEverywhere) {
  fir(1);
  fir(2);
  for (int n = 0; n < workArrayLength; ++n) {
    ASSERT_EQ(bits(Pomocna[n]), 0U) << n;
    ASSERT_EQ(bits(Prenos[n]), 0U) << n;
  }
}

TEST_F(FirStage, ConstantOneGivesRoundedTapSumsAlsoInTheFirstOutputs) {
  // The stage-1 taps sum to 1.000000021; summed in order in float they give 1 + 2^-23.
  // The stage-2 taps sum to 0.585502958; in float, through stage 1's 1 + 2^-23, that
  // comes out as 0.585502982. The primed history makes outputs 0..99 the same.
  fillAll(InputData, 1.0F);
  fir(1);
  fir(2);
  for (int n = 0; n < workArrayLength; ++n) {
    ASSERT_EQ(bits(Pomocna[n]), bits(1.0F + 0x1p-23F)) << n;
    ASSERT_EQ(bits(Prenos[n]), bits(0.585502982F)) << n;
  }
}

// A single 1.0 at `at`: the response c[0..100] starts there, and an impulse within
// 28..127 is also seen through the primed history, as c[at - 28 - n] in outputs
// n = 0..at-28.
std::vector<float> impulseResponse(int at) {
  std::vector<float> expected(workArrayLength, 0.0F);
  for (int j = 0; j <= 100 && at + j < workArrayLength; ++j)
    expected[at + j] = filter_coefficients[j];
  if (at >= 28 && at <= 127) {
    for (int n = 0; n <= at - 28; ++n) expected[n] = filter_coefficients[at - 28 - n];
  }
  return expected;
}

TEST_F(FirStage, ImpulseShowsTheTableAndItsEchoThroughThePrimedHistory) {
  // 500: clear of the edges; 100: twice (Pomocna[n] = c[72 - n] for n <= 72);
  // 10: below the primed history, once; 28: the oldest primed sample, c[0] at Pomocna[0].
  for (int at : {500, 100, 10, 28}) {
    SCOPED_TRACE(at);
    fillAll(InputData, 0.0F);
    InputData[at] = 1.0F;
    fir(1);
    const std::vector<float> expected = impulseResponse(at);
    for (int n = 0; n < workArrayLength; ++n) ASSERT_EQ(bits(Pomocna[n]), bits(expected[n])) << n;
  }
}

TEST_F(FirStage, OtherSelectorsTouchNothingAndAllocateNothing) {
  for (float32_t* a : {InputData, Pomocna, Prenos, After, VystupWT}) fillAll(a, 3.25F);
  for (int firvs : {0, 3, -1}) {
    fir(firvs);
    for (const float32_t* a : {InputData, Pomocna, Prenos, After, VystupWT}) {
      for (int n = 0; n < workArrayLength; ++n) ASSERT_EQ(a[n], 3.25F);
    }
  }
  EXPECT_EQ(slotProbe::takes(), 0U);
}

TEST_F(FirStage, HoldsOneObjectDuringTheStageAndNoneAfter) {
  for (int firvs : {1, 2}) {
    slotProbe::reset();
    fir(firvs);
    EXPECT_EQ(slotProbe::takes(), 1U);
    EXPECT_EQ(slotProbe::peakLiveObjects(), 1U);
    EXPECT_EQ(slotProbe::liveObjects(), 0U);
  }
}

TEST_F(FirStage, AllocationFailureFailsTheNodeWithoutFiltering) {
  for (int firvs : {1, 2}) {
    SCOPED_TRACE(firvs);
    fillAll(InputData, 1.0F);
    fillAll(Pomocna, 2.0F);
    fillAll(Prenos, 5.0F);
    sim::reset();
    slotProbe::failAfter(0);
    EXPECT_EQ(sim::run([firvs] { fir(firvs); }), sim::RunEnded::Why::halted);
    EXPECT_EQ(sim::displayText(), "NOMEM");
    EXPECT_EQ(Pomocna[0], 2.0F);
    EXPECT_EQ(Prenos[0], 5.0F);
  }
}

TEST_F(FirStage, ATakenSlotFailsTheStageWithNoMemory) {
  fillAll(Pomocna, 2.0F);
  sim::reset();
  void* holder = filterSlot::take();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(sim::run(+[] { fir(1); }), sim::RunEnded::Why::halted);
  EXPECT_EQ(sim::displayText(), "NOMEM");
  EXPECT_EQ(Pomocna[0], 2.0F);
  filterSlot::give(holder);
}
}  // namespace
