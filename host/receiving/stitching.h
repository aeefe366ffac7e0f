// Stitching: the blocks' rebuilt samples put back into the record, and the facts about
// the spans and gaps the pipeline and its reports share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "evaluation.h"
#include "sample_range.h"
#include "wire.h"

namespace evaluate {

constexpr auto blockSize = static_cast<std::size_t>(wire::maxSamples);

/// "0..918, 1000" for a person.
std::string rangesText(std::span<const sample_range::Range> ranges);
/// The runs of consecutive marked entries.
std::vector<sample_range::Range> runsOf(const std::vector<bool>& marked);
/// The delay of the node's two filters together, in samples.
int filtersDelay();
/// The costs of the blocks together, the ratio of the sums.
figures::Costs sumCosts(const std::vector<evaluation::Block>& blocks);

enum Stitched : uint8_t { none, guessed, recovered };

// What one run of the record keeps while its blocks come in: each block's samples
// are stitched as it arrives, so no block's signals need be kept for it.
struct Stitching {
  std::vector<uint8_t> state;
  std::vector<bool> warm;   // stitched from a block's filter warm-up
  std::size_t plotted = 0;  // the block whose signals are kept for a plot
};

// Gap-free runs of the record: of at least a block (coded) and shorter ones (skipped).
void splitAtGaps(const std::vector<double>& samples, evaluation::Record& record);
void stitchBlock(const evaluation::Block& block, Stitching& s, evaluation::Record& record);
/// The record's figures and beats once every block is stitched.
void finishRecord(const Stitching& s, const std::vector<std::int64_t>* reference,
                  evaluation::Record& record);

}  // namespace evaluate
