// The node's start-up sequence and endless acquire-process-reply cycle.
#pragma once

#include "halt.h"

/// The cycle's processing of InputData: both FIR stages, the decomposition and the
/// run-length code; returns the run list's length (the list starts in Prenos, see rle.h).
int processBlock();

/// Brings the node up in its fixed order and runs the cycle for ever.
[[noreturn]] void nodeMain();
