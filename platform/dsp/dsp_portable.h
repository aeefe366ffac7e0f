// The portable kernels under their own names: the reference every backend is checked
// against, bit for bit, and what a backend without a faster kernel of its own forwards
// to. Internal to platform/dsp and its tests.
#pragma once

#include "dsp.h"

namespace portable {
void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize);
void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize);
void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize);
void soft_threshold_f32(const float32_t* pSrc, float32_t threshold, float32_t* pDst,
                        uint32_t blockSize);
void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex);
}  // namespace portable
