// The processing stages as functions of what they read and write. The published calls
// (fir, wt, RLE, UARTsend) are these on the node's static workspace; the host's model
// runs them on workspaces of its own.
#pragma once

#include <span>

#include "dsp.h"
#include "filter.h"
#include "workspace.h"

namespace stage {

using FirTaps = std::span<const float32_t, filter_numTaps>;

/// One FIR stage: `input` filtered with `taps` into `output`, the filter object in `slot`
/// for the pass. Stops the node when the slot is taken.
void fir(FirTaps taps, ConstBlockSpan input, BlockSpan output, FilterSlot& slot);

/// What the decomposition works in besides its input.
struct DecompositionSpace {
  BlockSpan approximations;  ///< a level's approximation, trading places with the input
  std::span<float32_t, workArrayLength / 2> details;  ///< a level's details before the threshold
  FilterSlot& slot;
};

/// The four-level decomposition of `input` with soft thresholds: the thresholded details
/// of levels 1 to 4 and the level-4 approximation into `coefficients`, each level's
/// threshold into `thresholds`. `input` is overwritten with approximations.
void decompose(BlockSpan input, const DecompositionSpace& space, BlockSpan coefficients,
               std::span<float32_t, wtLevels> thresholds);

/// Run-length code of `coefficients` into `runs` as (value, length) pairs; returns the
/// number of values written (twice the run count), -1 for no coefficients.
int runLengths(std::span<const float32_t> coefficients, const RunList& runs);

/// Writes the text of reply record r (< replyRecordCount(values)) for the run list
/// `runs` of `values` values into `text` (recordBufferLength characters).
void replyRecord(char* text, const RunListView& runs, int values, int r);

/// Both FIR stages on `w`: samples to filtered, the block the decomposition receives.
void filter(Workspace& w);
/// The decomposition of w.filtered and its run-length code into w.runs(); returns the
/// run list's length.
int compress(Workspace& w);

}  // namespace stage
