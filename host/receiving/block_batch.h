// A batch of blocks through the model (or a node) and measured: the requests built from
// the record's samples, the replies checked, each block rebuilt and its figures taken.
// The pipeline around it reads the record, stitches the blocks and sums the figures.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "evaluate.h"
#include "evaluation.h"

namespace evaluate {

/// Blocks sent to a node in one exchange: a few at a time keeps the requests in memory
/// small whatever the record's length.
constexpr std::size_t nodeBatch = 64;

/// The record's samples from index `first` on, as far as the pipeline holds them.
struct Window {
  std::span<const double> samples;
  std::size_t first = 0;  ///< the record index of samples[0]
  double at(std::size_t index) const { return samples[index - first]; }
};

/// Samples the node cannot take exactly, gathered over a record for one warning.
struct Inexact {
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, double>> shown;  ///< (sample number, value)
};

/// The same warning as send gives, for the first few such samples of the record.
void warnInexact(const std::string& name, const Inexact& inexact, diag::Reporter& out);

/// Where errors go: options.reporter, else the tool's standard error.
diag::Reporter& reporterOf(const Options& options);

/// Runs the blocks starting at record indices `starts` (numbered in messages from
/// `firstNumber`, counting from 0) and measures each into `measured`, in order. Each
/// block, and the `delay` samples before it where the record has them, lie in `window`;
/// `firstSample` is the file's number of record index 0. Blocks run on options.jobs
/// threads; `progress` labels a node's exchanges. The signals' storage of blocks already
/// in `measured` is reused. Returns an exit status; on failure the error is reported and
/// `measured` is not to be used.
int runBlocks(const Options& options, const std::string& name, const Window& window,
              std::size_t firstSample, std::span<const std::size_t> starts, std::size_t firstNumber,
              int delay, Inexact& inexact, const std::function<std::string(std::size_t)>& progress,
              std::vector<evaluation::Block>& measured);

}  // namespace evaluate
