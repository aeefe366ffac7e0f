// The soft threshold of one value, with the comparisons of the decomposition's own
// softThreshold (wt.cpp; test_fir_lanes holds the two together): the lanes kernel's tail
// and its fallback. Internal to platform/dsp.
#pragma once

#include "dsp.h"

namespace thresholdPlain {

inline float32_t one(float32_t x, float32_t t) {
  if (x > 0.0F) {
    if (x < t) return 0.0F;
    return x - t;
  }
  if (x > -t) return 0.0F;
  return x + t;
}

inline void block(const float32_t* pSrc, float32_t t, float32_t* pDst, uint32_t blockSize) {
  for (uint32_t i = 0; i < blockSize; ++i) pDst[i] = one(pSrc[i], t);
}

}  // namespace thresholdPlain
