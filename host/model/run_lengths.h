// The run-length pass of the node's chain on the host, without a branch per coefficient:
// the same (value, length) pairs in the same run list storage as the firmware's coder.
#pragma once

#include <span>

#include "workspace.h"

namespace model {

/// stage::runLengths, bit for bit: the pairs of `coefficients` into `runs`; returns the
/// number of values written, -1 for no coefficients.
int runLengths(std::span<const float32_t> coefficients, const RunList& runs);

}  // namespace model
