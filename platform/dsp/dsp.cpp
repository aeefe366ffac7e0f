// The part of the kernels every board shares: the filter set-up.
#include "dsp.h"

#include <cstring>

void arm_fir_init_f32(arm_fir_instance_f32* S, uint16_t numTaps, const float32_t* pCoeffs,
                      float32_t* pState, uint32_t blockSize) {
  S->numTaps = numTaps;
  S->pCoeffs = pCoeffs;
  S->pState = pState;
  std::memset(pState, 0, (numTaps + blockSize - 1U) * sizeof(float32_t));
}
