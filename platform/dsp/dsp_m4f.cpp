// Cortex-M4F FIR and maximum kernels: the same outputs and histories as dsp_portable.cpp,
// bit for bit.
// The inner kernels (dsp_m4f.S, written by gen_dsp_m4f.py) compute eight outputs at a time
// for the chain's tap counts, each in its own accumulator in ascending k from +0.0 with a
// rounded product and a rounded sum per tap; here they are fed whole windows. Windows that
// reach into the history are read from the state, with just enough of the block copied
// behind it; the rest straight from the block. Other tap counts and the few outputs left
// over take the plain loops (fir_plain.h, shared with the portable kernels).
#include <cstring>

#include "dsp.h"
#include "fir_plain.h"

extern "C" {
// y[8g + r] = sum over k ascending of c[k] * s[8g + r + k], r = 0..7, g < groups.
void fir_m4f_taps101_x8(const float32_t* c, const float32_t* s, float32_t* y, uint32_t groups);
void fir_m4f_taps8_x8(const float32_t* c, const float32_t* s, float32_t* y, uint32_t groups);
// 8 taps over s = h[0..6] ++ x: y[m] = sum over k ascending of c[k] * s[2m + k],
// m < 4 * groups, groups >= 2; reads x[0 .. 8 * groups - 2].
void fir_m4f_taps8_even_x4(const float32_t* c, const float32_t* h, const float32_t* x, float32_t* y,
                           uint32_t groups);
// arm_max_f32's scan, eight elements a load.
void dsp_m4f_max(const float32_t* x, uint32_t n, float32_t* best, uint32_t* index);
}

namespace {
using GroupKernel = void (*)(const float32_t*, const float32_t*, float32_t*, uint32_t);

constexpr uint32_t groupOutputs = 8;

GroupKernel groupKernel(uint32_t numTaps) {
  if (numTaps == 101) return fir_m4f_taps101_x8;
  if (numTaps == 8) return fir_m4f_taps8_x8;
  return nullptr;
}

// Outputs y[0..count-1] of the windows starting at s[0..count-1].
void windows(GroupKernel kernel, const float32_t* c, uint32_t numTaps, const float32_t* s,
             float32_t* y, uint32_t count) {
  const uint32_t groups = count / groupOutputs;
  if (groups != 0) kernel(c, s, y, groups);
  for (uint32_t n = groups * groupOutputs; n < count; ++n) {
    y[n] = firPlain::windowSum(c, s + n, numTaps);
  }
}
}  // namespace

void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  const uint32_t numTaps = S->numTaps;
  const uint32_t historyLength = numTaps - 1U;
  float32_t* const s = S->pState;
  const float32_t* const c = S->pCoeffs;
  const GroupKernel kernel = groupKernel(numTaps);
  if (kernel == nullptr) {
    for (uint32_t n = 0; n < blockSize; ++n) pDst[n] = firPlain::outputAt(c, numTaps, s, pSrc, n);
    firPlain::keepHistory(s, historyLength, pSrc, blockSize);
    return;
  }

  // Outputs whose windows reach into the history, rounded up to whole groups, come from
  // the state with that much of the block copied behind the history; later windows lie
  // inside the block.
  const uint32_t roundedHistory = (historyLength + groupOutputs - 1) / groupOutputs * groupOutputs;
  const uint32_t fromState = blockSize < roundedHistory ? blockSize : roundedHistory;
  std::memcpy(s + historyLength, pSrc, fromState * sizeof(float32_t));
  windows(kernel, c, numTaps, s, pDst, fromState);
  if (blockSize > fromState) {
    windows(kernel, c, numTaps, pSrc + (fromState - historyLength), pDst + fromState,
            blockSize - fromState);
  }
  firPlain::keepHistory(s, historyLength, pSrc, blockSize);
}

void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize) {
  firPlain::keepHistory(S->pState, S->numTaps - 1U, pSrc, blockSize);
}

void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize) {
  constexpr uint32_t evenTaps = 8;
  constexpr uint32_t samplesPerGroup = 8;  // four kept outputs
  const uint32_t numTaps = S->numTaps;
  const float32_t* const c = S->pCoeffs;
  float32_t* const history = S->pState;
  uint32_t n = 0;
  if (numTaps == evenTaps && blockSize >= 2 * samplesPerGroup) {
    const uint32_t groups = blockSize / samplesPerGroup;
    fir_m4f_taps8_even_x4(c, history, pSrc, pDst, groups);
    n = groups * samplesPerGroup;
  }
  for (; n < blockSize; n += 2) pDst[n / 2] = firPlain::outputAt(c, numTaps, history, pSrc, n);
  firPlain::keepHistory(history, numTaps - 1U, pSrc, blockSize);
}

void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex) {
  dsp_m4f_max(pSrc, blockSize, pResult, pIndex);
}
