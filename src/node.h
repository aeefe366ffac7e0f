// The node's start-up sequence and endless acquire-process-reply cycle.
#pragma once

#include "halt.h"

/// The cycle's processing of InputData: filterBlock() then compressBlock(); returns the
/// run list's length (the list starts in Prenos, see rle.h).
int processBlock();
/// Both FIR stages: InputData to Prenos, the block the decomposition receives.
void filterBlock();
/// The decomposition of Prenos and its run-length code; returns the run list's length.
int compressBlock();

/// Brings the node up in its fixed order and runs the cycle for ever.
[[noreturn]] void nodeMain();
