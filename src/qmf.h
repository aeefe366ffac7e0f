// Symlet-4 wavelet filter objects: the high-pass and low-pass 8-tap filters.
#pragma once

#include "dsp.h"
#include "fir_object.h"

const int qmf_numTaps = 8;
const int qmf_blockSize = 32;

extern const float32_t qmfhi_coefficients[qmf_numTaps];
extern const float32_t qmflo_coefficients[qmf_numTaps];

using qmfType = FirObject<qmf_numTaps, qmf_blockSize>;

/// Takes the filter slot and initialises a high-pass object in it; nullptr while the slot
/// is taken.
qmfType* qmfhi_create();
/// The same for the low-pass filter.
qmfType* qmflo_create();
void qmfhi_init(qmfType* pThis);
void qmflo_init(qmfType* pThis);
void qmf_reset(qmfType* pThis);
/// Filters count (<= qmf_blockSize) samples; returns count.
int qmf_filterBlock(qmfType* pThis, float* pInput, float* pOutput, unsigned int count);
/// Gives the filter slot back.
void qmf_destroy(qmfType* pObject);
