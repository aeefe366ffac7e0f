// The portable FIR kernels (dsp_portable.cpp) under their own names, in builds that choose another
// FIR kernel: the reference the chosen one is tested against, bit for bit.
#pragma once

#include "dsp.h"

void reference_arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                           uint32_t blockSize);
void reference_fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc,
                                    float32_t* pDst, uint32_t blockSize);
