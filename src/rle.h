// Run-length encoder: (value, length) pairs of the wavelet coefficients.
#pragma once

#include "dsp.h"
#include "work_arrays.h"

// The run list: its first 1024 values go to Prenos, the rest continue in After, which
// is free once wt() has finished (runListCapacity, workspace.h).

/// Encodes delkaPole elements into the run list; returns the number of values written
/// (twice the run count), -1 for an empty or negative length.
int RLE(float32_t* vstupniPole, int delkaPole);

/// Element i (< runListCapacity) of the run list storage.
float32_t runListAt(int i);
