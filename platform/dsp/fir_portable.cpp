// Portable FIR kernels: the reference every other kernel is checked against. Plain loops on
// purpose: the outputs of the whole chain are defined by this exact order of rounding, so
// nothing here may be reordered, vectorised into partial sums or fused (the build passes
// -ffp-contract=off). The emulated node's kernel check compiles this file a second time,
// inside a namespace, as its reference.
#include <cstring>

#include "dsp.h"

namespace {
float32_t windowSum(const float32_t* c, const float32_t* window, uint32_t numTaps) {
  float32_t acc = 0.0F;
  for (uint32_t k = 0; k < numTaps; ++k) {
    const float32_t product = c[k] * window[k];
    acc = acc + product;
  }
  return acc;
}

// Keeps the newest numTaps-1 values of s = history ++ block as the next call's history;
// the ranges overlap when the block is shorter than the history.
void keepHistory(float32_t* s, uint32_t historyLength, uint32_t blockSize) {
  std::memmove(s, s + blockSize, historyLength * sizeof(float32_t));
}
}  // namespace

void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  const uint32_t historyLength = S->numTaps - 1U;
  float32_t* const s = S->pState;
  // The block goes behind the history, so every window is one contiguous run of s.
  std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));
  for (uint32_t n = 0; n < blockSize; ++n) pDst[n] = windowSum(S->pCoeffs, s + n, S->numTaps);
  keepHistory(s, historyLength, blockSize);
}

void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize) {
  const uint32_t historyLength = S->numTaps - 1U;
  float32_t* const s = S->pState;
  std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));
  keepHistory(s, historyLength, blockSize);
}

void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize) {
  const uint32_t historyLength = S->numTaps - 1U;
  float32_t* const s = S->pState;
  // Copied first, so the outputs may overwrite the block.
  std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));
  for (uint32_t n = 0; n < blockSize; n += 2) {
    pDst[n / 2] = windowSum(S->pCoeffs, s + n, S->numTaps);
  }
  keepHistory(s, historyLength, blockSize);
}
