// The parts of the kernels every board shares: set-up and the maximum.
#include "dsp.h"

#include <cstring>

void arm_fir_init_f32(arm_fir_instance_f32* S, uint16_t numTaps, const float32_t* pCoeffs,
                      float32_t* pState, uint32_t blockSize) {
  S->numTaps = numTaps;
  S->pCoeffs = pCoeffs;
  S->pState = pState;
  std::memset(pState, 0, (numTaps + blockSize - 1U) * sizeof(float32_t));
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
