// Four-level wavelet decomposition with a soft threshold per level.
#include "wt.h"

#include <cmath>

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

// One filter pass over input[0..M-1] with a fresh object primed on the first block, so
// the seven samples "before" the input are input[25..31], the last seven of the level
// input's first block; its even outputs, the ones the decimation by two keeps, go to
// destination[0..M/2-1]. The odd ones are never computed. Kept out of line, so the
// bench can tell the passes' instructions from the rest of wt() by function.
WT_OUT_OF_LINE void levelPass(FilterSlot& slot, Pass kind, const float32_t* input, int M,
                              float32_t* destination) {
  const float32_t* taps = (kind == Pass::highPass) ? qmfhi_coefficients : qmflo_coefficients;
  evenOutputsPass(slot, firObject::create<qmfType>(slot, taps), input, destination, qmf_blockSize,
                  M);
}

// The soft threshold: x > 0 gives x < t ? +0.0 : x - t, otherwise x > -t ? +0.0 : x + t.
// Every comparison with NaN is false: a NaN detail takes both else branches and stays
// NaN, and a NaN threshold turns every detail into NaN. The two zero tests together
// are |x| < t (for t > 0 they are -t < x < t; for t <= 0 or NaN neither holds), and
// both results are formed before the choice, so the loop compiles to predicated
// instructions instead of branches; each detail still comes from the same one
// subtraction or addition, bit for bit.
inline float32_t shrunk(float32_t x, float32_t t) {
  const float32_t lowered = x - t;
  const float32_t raised = x + t;
  const float32_t moved = x > 0.0F ? lowered : raised;
  return std::fabs(x) < t ? 0.0F : moved;
}
}  // namespace

float32_t levelThreshold(int level, float32_t maValue) {
  // Level 2 multiplies in single precision; the others in double, rounded once.
  switch (level) {
    case 1:
      return static_cast<float32_t>(static_cast<double>(maValue) * 0.4);
    case 2:
      return maValue * 0.5F;
    case 3:
      return static_cast<float32_t>(static_cast<double>(maValue) * 0.12);
    default:
      return static_cast<float32_t>(static_cast<double>(maValue) * 0.08);
  }
}

float32_t softThreshold(float32_t x, float32_t t) {
  return shrunk(x, t);
}

void stage::decompose(BlockSpan input, const DecompositionSpace& space, BlockSpan coefficients,
                      std::span<float32_t, wtLevels> thresholds) {
  constexpr int levels = wtLevels;
  int M = workArrayLength;
  int detailBase = 0;
  float32_t* const details = space.details.data();
  // The level input and the buffer its approximation goes to trade places every level:
  // the kept outputs cannot overwrite the input they are computed from.
  float32_t* levelInput = input.data();
  float32_t* spare = space.approximations.data();
  for (int level = 1; level <= levels; ++level) {
    const int detailCount = M / 2;

    levelPass(space.slot, Pass::highPass, levelInput, M, details);

    float32_t maValue = 0.0F;
    uint32_t pozice = 0;
    arm_max_f32(details, static_cast<uint32_t>(detailCount), &maValue, &pozice);
    const float32_t tresh = levelThreshold(level, maValue);
    thresholds[level - 1] = tresh;
    float32_t* const shrunkDetails = &coefficients[detailBase];
#ifdef SIGCOMP_DSP_SOFT_THRESHOLD
    // The platform's lanes: the same comparisons and operations, no branch on the sign.
    soft_threshold_f32(details, tresh, shrunkDetails, static_cast<uint32_t>(detailCount));
#else
    int i = 0;
    for (; i + 4 <= detailCount; i += 4) {
      shrunkDetails[i] = shrunk(details[i], tresh);
      shrunkDetails[i + 1] = shrunk(details[i + 1], tresh);
      shrunkDetails[i + 2] = shrunk(details[i + 2], tresh);
      shrunkDetails[i + 3] = shrunk(details[i + 3], tresh);
    }
    for (; i < detailCount; ++i) shrunkDetails[i] = shrunk(details[i], tresh);
#endif

    float32_t* const approximation =
        level < levels ? spare : &coefficients[detailBase + detailCount];
    levelPass(space.slot, Pass::lowPass, levelInput, M, approximation);
    spare = levelInput;
    levelInput = approximation;

    detailBase += detailCount;
    M = detailCount;
  }
}

void wt() {
  Workspace& w = nodeWorkspace;
  stage::decompose(
      w.filtered,
      {w.approximations, std::span(w.firstStage).first<workArrayLength / 2>(), w.filterSlot},
      w.coefficients, w.thresholds);
}
