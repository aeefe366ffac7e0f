// An Evaluation as bytes and back: what pickling it (and so shipping it from a cluster's
// worker) carries. Every field round-trips bit for bit.
#pragma once

#include <string>

#include "evaluation.h"

namespace sigcomp_py {

/// The record's fields, behind a tag naming the module's version and the byte order.
std::string evaluationState(const evaluation::Record& record);

/// The record back; std::invalid_argument when the bytes are not a state of this build.
evaluation::Record evaluationFromState(const std::string& state);

}  // namespace sigcomp_py
