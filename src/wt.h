// Four-level Symlet-4 decomposition of Prenos with soft thresholds, into VystupWT.
#pragma once

#include "dsp.h"
#include "work_arrays.h"  // wtThresholds: what each level of the last wt() applied

void wt();

/// Threshold of decomposition level 1..4 from the level's largest detail: 0.4, 0.12 and
/// 0.08 in double precision rounded once (levels 1, 3, 4), x 0.5F in float (level 2).
float32_t levelThreshold(int level, float32_t largestDetail);

/// Soft threshold with the exact comparisons the decomposition uses (NaN stays NaN).
float32_t softThreshold(float32_t x, float32_t t);
