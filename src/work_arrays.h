// The published names of the node's work arrays: the buffers of its static workspace
// (workspace.h says what each holds at each step).
#pragma once

#include "workspace.h"

// clang-format off
inline constexpr float32_t (&InputData)[workArrayLength] = nodeWorkspace.samples;        ///< received samples
inline constexpr float32_t (&Pomocna)[workArrayLength] = nodeWorkspace.firstStage;       ///< stage-1 FIR output; detail scratch
inline constexpr float32_t (&Prenos)[workArrayLength] = nodeWorkspace.filtered;          ///< stage-2 FIR output; approximations; run list
inline constexpr float32_t (&After)[workArrayLength] = nodeWorkspace.approximations;     ///< level scratch; run list overflow
inline constexpr float32_t (&VystupWT)[workArrayLength] = nodeWorkspace.coefficients;    ///< thresholded details and approximation
inline constexpr float32_t (&wtThresholds)[wtLevels] = nodeWorkspace.thresholds;        ///< thresholds of the last wt()
// clang-format on
