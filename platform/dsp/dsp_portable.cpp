// Portable FIR and maximum kernels: the reference every other kernel is checked against. Plain
// loops on purpose: the outputs of the whole chain are defined by this exact order of rounding, so
// nothing here may be reordered, vectorised into partial sums or fused (the build passes
// -ffp-contract=off). In namespace portable: every build has them under these names, and
// the backend the board names (dsp_backend_*.cpp) forwards the public ones where it has
// no faster kernel.
#include "dsp_portable.h"

#include <cstring>

#include "fir_plain.h"
#include "threshold_plain.h"

namespace portable {

void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  const uint32_t historyLength = S->numTaps - 1U;
  float32_t* const s = S->pState;
  // The block goes behind the history, so every window is one contiguous run of s.
  std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));
  for (uint32_t n = 0; n < blockSize; ++n) {
    pDst[n] = firPlain::windowSum(S->pCoeffs, s + n, S->numTaps);
  }
  // The newest numTaps-1 values; the ranges overlap when the block is shorter.
  std::memmove(s, s + blockSize, historyLength * sizeof(float32_t));
}

void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize) {
  firPlain::keepHistory(S->pState, S->numTaps - 1U, pSrc, blockSize);
}

void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize) {
  for (uint32_t n = 0; n < blockSize; n += 2) {
    pDst[n / 2] = firPlain::outputAt(S->pCoeffs, S->numTaps, S->pState, pSrc, n);
  }
  firPlain::keepHistory(S->pState, S->numTaps - 1U, pSrc, blockSize);
}

void soft_threshold_f32(const float32_t* pSrc, float32_t threshold, float32_t* pDst,
                        uint32_t blockSize) {
  // Four a round: the loop the decomposition always ran, instruction for instruction.
  uint32_t i = 0;
  for (; i + 4 <= blockSize; i += 4) {
    pDst[i] = thresholdPlain::one(pSrc[i], threshold);
    pDst[i + 1] = thresholdPlain::one(pSrc[i + 1], threshold);
    pDst[i + 2] = thresholdPlain::one(pSrc[i + 2], threshold);
    pDst[i + 3] = thresholdPlain::one(pSrc[i + 3], threshold);
  }
  for (; i < blockSize; ++i) pDst[i] = thresholdPlain::one(pSrc[i], threshold);
}

void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex) {
  float32_t best = pSrc[0];
  uint32_t bestIndex = 0;
  for (uint32_t i = 1; i < blockSize; ++i) {
    // Strictly greater: the first of equal maxima stays, and a NaN never wins later on.
    if (pSrc[i] > best) {
      best = pSrc[i];
      bestIndex = i;
    }
  }
  *pResult = best;
  *pIndex = bestIndex;
}

}  // namespace portable
