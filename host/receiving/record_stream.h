// A record a window at a time: its gap-free runs found and cut into blocks as the samples
// come in, each block's rebuild stitched into a sliding output, and each sample measured
// and handed on as soon as no block still to come can change it. Memory is a few windows,
// whatever the record's length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "beats_feed.h"
#include "block_batch.h"
#include "evaluation.h"
#include "figures.h"
#include "huge_pages.h"

namespace evaluate {

class RecordStream {
 public:
  /// The next finished samples: the stitched rebuild (NaN where no block recovers it) and
  /// the filtered signal (NaN in the gaps), for the rebuilt record's files.
  using Sink = std::function<void(std::span<const double>, std::span<const double>)>;

  /// Fills record.segments, tooShort, missing, unrecovered, warmUp, the record's figures,
  /// costs and beats, and with `keepSignals` its samples, filtered and rebuilt signals.
  /// record.delay and frequencyHz are set; record.blocks is the caller's, in order.
  RecordStream(evaluation::Record& record, int hop, bool keepSignals, BeatsFeed* beats, Sink sink);

  /// Room for `samples` input samples held at once (a read and what is kept before it)
  /// and `stitched` output samples (a batch's blocks), so no buffer is moved, and its
  /// pages faulted in again, as it grows.
  void reserve(std::size_t samples, std::size_t stitched);
  /// The record's next samples (NaN where missing); `noneMissing` when the caller already
  /// knows no sample is NaN, which saves a pass.
  void append(std::span<const double> samples, bool noneMissing = false);
  /// No samples follow: the last gap-free run ends.
  void end();
  /// Starts of the blocks whose samples are all in and that have not been taken, in order.
  const std::deque<std::size_t>& ready() const { return ready_; }
  /// Takes up to `most` of them to run.
  std::vector<std::size_t> take(std::size_t most);
  /// The samples held: every block taken and its `delay` samples before lie inside.
  Window window() const { return {std::span<const double>(in_).subspan(lead_), inFirst_}; }
  /// A taken block's rebuild stitched in (blocks in start order).
  void stitch(const evaluation::Block& block);
  /// Measures and hands on the samples no block still to come can change; call once every
  /// block taken is stitched.
  void settle();
  /// As settle() with the blocks from `next` on taken but not yet stitched: what is settled
  /// is what settle() would give had they not been taken.
  void settleBefore(std::size_t next);
  /// After end() and every block stitched: the record's figures.
  void finish();

 private:
  void scheduleUpTo(std::size_t end);
  void closeRun(std::size_t end);
  std::size_t bound() const;
  void cover(std::size_t end);
  void measure(std::size_t end);

  evaluation::Record& record_;
  std::size_t hop_;
  std::size_t delay_;
  bool keep_;
  BeatsFeed* beats_;
  Sink sink_;

  // Samples from record index inFirst_ to end_, after `lead_` NaN standing for the record
  // indices before 0: the input `delay` samples before any sample is then a span of it.
  std::vector<double, HugePagesUnfilled<double>> in_;
  std::size_t lead_ = 0;
  std::size_t inFirst_ = 0;
  std::size_t keepFrom_ = 0;  // the first sample still needed
  std::size_t end_ = 0;
  std::optional<std::size_t> runStart_;   // the gap-free run still open at end_
  std::size_t nextStart_ = 0;             // its next block start a hop on
  std::optional<std::size_t> lastStart_;  // its latest block start
  std::deque<std::size_t> ready_;

  // The stitched output from record index settled_ on.
  std::size_t settled_ = 0;
  // Unfilled as they grow: the stitch writes every sample a block holds, measure() the
  // NaN of the rest.
  std::vector<double, HugePagesUnfilled<double>> filtered_;
  std::vector<double, HugePagesUnfilled<double>> rebuilt_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> warm_;
  std::size_t segmentCursor_ = 0;  // the first segment not wholly settled
  // In figures::recordAdditions' order.
  std::array<figures::Running, figures::recordSums> sums_{};
  // measure()'s buffers, kept from window to window.
  std::vector<std::uint8_t> unscored_;
  std::vector<double> shown_;
};

}  // namespace evaluate
