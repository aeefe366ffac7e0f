// The portable backend: every kernel is the reference itself.
#include "dsp.h"
#include "dsp_portable.h"

void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  portable::arm_fir_f32(S, pSrc, pDst, blockSize);
}

void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize) {
  portable::fir_history_f32(S, pSrc, blockSize);
}

void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize) {
  portable::fir_even_outputs_f32(S, pSrc, pDst, blockSize);
}

void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex) {
  portable::arm_max_f32(pSrc, blockSize, pResult, pIndex);
}
