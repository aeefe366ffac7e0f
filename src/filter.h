// FIR filter objects for the two 101-tap stages, and their coefficient tables.
#pragma once

#include "dsp.h"
#include "fir_object.h"

const int filter_numTaps = 101;
const int filter_blockSize = 1024;

extern const float32_t filter_coefficients[filter_numTaps];   ///< stage 1: band-stop at 0.2 Nyquist
extern const float32_t filter2_coefficients[filter_numTaps];  ///< stage 2: low-frequency cut

using filterType = FirObject<filter_numTaps, filter_blockSize>;

/// Takes the filter slot and initialises a stage-1 object in it; nullptr while the slot
/// is taken.
filterType* filter_create();
/// The same for stage 2.
filterType* filter2_create();
void filter_init(filterType* pThis);
void filter_init2(filterType* pThis);
void filter_reset(filterType* pThis);
/// Filters count (<= filter_blockSize) samples; returns count.
int filter_filterBlock(filterType* pThis, float* pInput, float* pOutput, unsigned int count);
/// Gives the filter slot back.
void filter_destroy(filterType* pObject);
