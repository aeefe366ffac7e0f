// Four-level wavelet decomposition with a soft threshold per level.
#include "wt.h"

#include "filter_pass.h"
#include "qmf.h"
#include "stages.h"
#include "work_arrays.h"

// GCC would otherwise clone the pass under another name; clang has no such attribute.
#if defined(__clang__)
#define WT_OUT_OF_LINE [[gnu::noinline]]
#else
#define WT_OUT_OF_LINE [[gnu::noinline, gnu::noclone]]
#endif

namespace {
enum class Pass { highPass, lowPass };

// One filter pass over input[0..length-1] with a fresh object primed on the first block, so
// the seven samples "before" the input are input[25..31], the last seven of the level
// input's first block; its even outputs, the ones the decimation by two keeps, go to
// destination[0..length/2-1]. The odd ones are never computed. Kept out of line, so the
// bench can tell the passes' instructions from the rest of wt() by function.
WT_OUT_OF_LINE void levelPass(FilterSlot& slot, Pass kind, const float32_t* input, int length,
                              float32_t* destination) {
  const float32_t* taps = (kind == Pass::highPass) ? qmfhi_coefficients : qmflo_coefficients;
  qmfType* const filter = firObject::create<qmfType>(slot, taps);
  evenOutputsPass<qmf_blockSize>(filter, input, destination, length);
  firObject::destroy(slot, filter);
}

}  // namespace

float32_t levelThreshold(int level, float32_t largestDetail) {
  // Level 2 multiplies in single precision; the others in double, rounded once.
  switch (level) {
    case 1:
      return static_cast<float32_t>(static_cast<double>(largestDetail) * 0.4);
    case 2:
      return largestDetail * 0.5F;
    case 3:
      return static_cast<float32_t>(static_cast<double>(largestDetail) * 0.12);
    default:
      return static_cast<float32_t>(static_cast<double>(largestDetail) * 0.08);
  }
}

float32_t softThreshold(float32_t x, float32_t t) {
  float32_t y = 0.0F;
  soft_threshold_f32(&x, t, &y, 1);
  return y;
}

namespace {
// The decomposition's body, inlined into both callers: the node's wt() keeps constant
// buffer addresses and no extra frame (a call through the stage costs it stack and cycles).
[[gnu::always_inline]] inline void decomposition(float32_t* input, float32_t* approximations,
                                                 float32_t* details, FilterSlot& slot,
                                                 float32_t* coefficients, float32_t* thresholds) {
  constexpr int levels = wtLevels;
  int length = workArrayLength;
  int detailBase = 0;
  // The level input and the buffer its approximation goes to trade places every level:
  // the kept outputs cannot overwrite the input they are computed from.
  float32_t* levelInput = input;
  float32_t* spare = approximations;
  for (int level = 1; level <= levels; ++level) {
    const int detailCount = length / 2;

    levelPass(slot, Pass::highPass, levelInput, length, details);

    float32_t largestDetail = 0.0F;
    uint32_t largestAt = 0;
    arm_max_f32(details, static_cast<uint32_t>(detailCount), &largestDetail, &largestAt);
    const float32_t threshold = levelThreshold(level, largestDetail);
    thresholds[level - 1] = threshold;
    float32_t* const shrunkDetails = &coefficients[detailBase];
    soft_threshold_f32(details, threshold, shrunkDetails, static_cast<uint32_t>(detailCount));

    float32_t* const approximation =
        level < levels ? spare : &coefficients[detailBase + detailCount];
    levelPass(slot, Pass::lowPass, levelInput, length, approximation);
    spare = levelInput;
    levelInput = approximation;

    detailBase += detailCount;
    length = detailCount;
  }
}
}  // namespace

void stage::decompose(BlockSpan input, const DecompositionSpace& space, BlockSpan coefficients,
                      std::span<float32_t, wtLevels> thresholds) {
  decomposition(input.data(), space.approximations.data(), space.details.data(), space.slot,
                coefficients.data(), thresholds.data());
}

void wt() {
  Workspace& w = nodeWorkspace;
  decomposition(w.filtered, w.approximations, w.firstStage, w.filterSlot, w.coefficients,
                w.thresholds);
}
