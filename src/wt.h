// Four-level Symlet-4 decomposition of Prenos with soft thresholds, into VystupWT.
#pragma once

#include "dsp.h"

void wt();

/// Soft threshold with the exact comparisons the decomposition uses (NaN stays NaN).
float32_t softThreshold(float32_t x, float32_t t);
