// The published names of the node's work arrays: references into its static workspace
// (docs/architecture.md maps each name to its buffer and what it holds at each step).
#pragma once

#include "workspace.h"

inline constexpr float32_t (&InputData)[workArrayLength] = nodeWorkspace.samples;
inline constexpr float32_t (&Pomocna)[workArrayLength] = nodeWorkspace.firstStage;
inline constexpr float32_t (&Prenos)[workArrayLength] = nodeWorkspace.filtered;
inline constexpr float32_t (&After)[workArrayLength] = nodeWorkspace.approximations;
inline constexpr float32_t (&VystupWT)[workArrayLength] = nodeWorkspace.coefficients;
inline constexpr float32_t (&wtThresholds)[wtLevels] = nodeWorkspace.thresholds;
