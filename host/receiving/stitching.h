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

/// What a stitched sample is: from no block yet, a block's guess, or recovered.
enum Stitched : uint8_t { none, guessed, recovered };

}  // namespace evaluate
