// Portable FIR and maximum kernels. Plain loops on purpose: the outputs of the whole
// chain are defined by this exact order of rounding, so nothing here may be reordered,
// vectorised into partial sums or fused (the build passes -ffp-contract=off).
#include "dsp.h"

#include <cstring>

void arm_fir_init_f32(arm_fir_instance_f32* S, uint16_t numTaps, const float32_t* pCoeffs,
                      float32_t* pState, uint32_t blockSize) {
  S->numTaps = numTaps;
  S->pCoeffs = pCoeffs;
  S->pState = pState;
  std::memset(pState, 0, (numTaps + blockSize - 1U) * sizeof(float32_t));
}

void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  const uint32_t numTaps = S->numTaps;
  const uint32_t historyLength = numTaps - 1U;
  float32_t* const s = S->pState;
  const float32_t* const c = S->pCoeffs;

  // The block goes behind the history, so every window is one contiguous run of s.
  std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));

  for (uint32_t n = 0; n < blockSize; ++n) {
    float32_t acc = 0.0F;
    for (uint32_t k = 0; k < numTaps; ++k) {
      const float32_t product = c[k] * s[n + k];
      acc = acc + product;
    }
    pDst[n] = acc;
  }

  // Keep the newest numTaps-1 inputs as the next call's history; the ranges overlap
  // when the block is shorter than the history.
  std::memmove(s, s + blockSize, historyLength * sizeof(float32_t));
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
