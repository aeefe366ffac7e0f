// The soft threshold for backends without lanes for it (portable, Cortex-M4F).
#include "dsp.h"
#include "dsp_portable.h"

void soft_threshold_f32(const float32_t* pSrc, float32_t threshold, float32_t* pDst,
                        uint32_t blockSize) {
  portable::soft_threshold_f32(pSrc, threshold, pDst, blockSize);
}
