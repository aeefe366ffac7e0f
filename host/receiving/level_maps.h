// The node's decomposition as exact linear maps, and the samples a reply's coefficients
// determine.
//
// One level maps its M inputs x to M/2 details and M/2 approximations: output n of a
// pass is sum_k c[k] * x[n + k - 7] (k ascending, the kernel's correlation), where the
// seven samples before the input are x[25..31] (the priming call on the level's own
// first 32-sample block leaves them as history); the even outputs n = 0, 2, .., M-2 are
// kept. So no kept output reads x[M-1]: every level loses at least one dimension.
//
// Recoverable span (found from the null space of the composed operator): samples
// 0..918 of the 1024; samples 919..1023 are not determined.
// Each level's map has rank M-4, not M: the history comes from the level's first block,
// not its end, so the level's last seven samples are each read by too few kept outputs
// (the last by none), and four directions over them are lost. The losses add up: the
// composed operator has rank 1024 - 4 x 4 = 1008, and a direction lost at level L lies on
// that level's last seven inputs, which depend on ever more of the block's end (level 4
// reaches back to sample 919). The null space also reaches, with tiny parts (~1e-10),
// further in, so a sample counts as determined when its null-space component is at
// most 1e-8 and undetermined from 1e-6 (found: at most 1e-10 inside, at least 1.4e-5
// outside); anything between would throw rather than guess.
#pragma once

#include <Eigen/Dense>

#include <span>
#include <string>
#include <vector>

#include "sample_range.h"
#include "wire.h"

namespace reconstruct {

constexpr int blockLength = 1024;
constexpr int levelCount = 4;

constexpr int levelSize(int level) {
  return blockLength >> (level - 1);
}

inline const wire::Level& detailsOf(int level) {
  return wire::levels[static_cast<std::size_t>(level - 1)];
}

inline const wire::Level& approximation() {
  return wire::levels[levelCount];
}

/// The M x M map of one level (M = 1024, 512, 256, 128): rows 0..M/2-1 the details,
/// rows M/2..M-1 the approximations, from the node's single-precision taps.
Eigen::MatrixXd levelOperator(int M);

/// The coefficients (reply order) of each column of `blocks` (1024 rows).
Eigen::MatrixXd coefficientsOf(const Eigen::MatrixXd& blocks);

/// The whole unthresholded decomposition: 1024 samples to 1024 coefficients in reply
/// order (wire::levels).
const Eigen::MatrixXd& composedOperator();

/// The coefficients of `block` (1024 samples) in double precision, no thresholds.
std::vector<double> analyse(std::span<const double> block);

struct Span {
  std::vector<bool> determined;             ///< per sample of the block
  std::vector<sample_range::Range> ranges;  ///< the determined samples as runs
  int rank = 0;                             ///< of the composed operator
  int determinedCount = 0;
  double worstInside = 0;  ///< largest null-space component of a determined sample
  double bestOutside = 0;  ///< smallest of an undetermined one
  std::string description;
};

/// A span from its determined samples; fills the runs, the count and the description.
Span makeSpan(std::vector<bool> determined, int rank, double worstInside, double bestOutside);

}  // namespace reconstruct
