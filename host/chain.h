// The node's signal chain run directly on the host: the firmware's own filter,
// decomposition and run-length code on one block, with the intermediate arrays the
// reply does not carry (the filtered block, the thresholds) kept for the evaluation.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "wt.h"

namespace chain {

struct Block {
  std::vector<float> input;                  ///< the node's InputData after the intake (1024)
  std::vector<float> filtered;               ///< what wt() received: the stage-2 FIR output (1024)
  std::vector<float> coefficients;           ///< the thresholded coefficients in reply order (1024)
  std::array<float, wtLevels> thresholds{};  ///< level 1 first
  std::vector<float> runList;                ///< the values the reply sends, (value, length) pairs
};

/// Runs one request's processing on `samples`, the values the node stored from the
/// request's fields (at most 1024; beyond them InputData keeps what the last call left,
/// as on the node). Not reentrant: the firmware's work arrays are process-wide, and the
/// model (model.h) runs in them too; it brings its own contents in and out, so a
/// model::Node fed in between leaves them as its own last request left them.
Block run(std::span<const float> samples);

}  // namespace chain
