// The node's signal chain run directly on the host: the firmware's own filter,
// decomposition and run-length code on one block, with the intermediate arrays the
// reply does not carry (the filtered block, the thresholds) kept for the evaluation.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "workspace.h"

namespace chain {

struct Block {
  std::vector<float> input;                  ///< the node's InputData after the intake (1024)
  std::vector<float> filtered;               ///< what wt() received: the stage-2 FIR output (1024)
  std::vector<float> coefficients;           ///< the thresholded coefficients in reply order (1024)
  std::array<float, wtLevels> thresholds{};  ///< level 1 first
  std::vector<float> runList;                ///< the values the reply sends, (value, length) pairs
};

/// stage::compress on `w`: the decomposition, then model::runLengths (the firmware's
/// coder in lanes); the run list's value count.
int compress(Workspace& w);

/// Runs one request's processing on `samples`, the values the node stored from the
/// request's fields (at most 1024), in `workspace`: beyond the samples its received
/// block keeps what the last call left, as on the node.
Block run(Workspace& workspace, std::span<const float> samples);

/// The same in a workspace of the calling thread's own, which lives as long as the thread.
Block run(std::span<const float> samples);

/// The same into `block`, whose storage is reused: no allocation once it has held a block.
void run(std::span<const float> samples, Block& block);

/// The same but for the input and coefficients, left empty: a reply's figures need only
/// the filtered block, the thresholds and the run list.
void runForFigures(std::span<const float> samples, Block& block);

}  // namespace chain
