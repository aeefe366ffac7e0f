// The beats of a record fed to their assessment a stretch of samples at a time, so the
// pipeline need not keep the record's signals for them: the assessment holds the beats
// and the unrecovered runs, not the samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "assessment.h"

namespace evaluate {

class BeatsFeed {
 public:
  /// `reference`: the reference beats in record indices; none: those found on the input.
  /// `concurrent`: the rebuild's beats are found on a thread of their own, fed copies of
  /// its chunks, while the caller's thread finds the input's: a record on several cores
  /// waits for one detector, not both in turn. The assessment is the same either way.
  BeatsFeed(double rateHz, int delay, std::optional<std::vector<std::int64_t>> reference,
            bool concurrent = false);
  ~BeatsFeed();
  BeatsFeed(const BeatsFeed&) = delete;
  BeatsFeed& operator=(const BeatsFeed&) = delete;
  /// The next consecutive record indices: the input, the stitched rebuild and, per sample,
  /// 1 where the rebuild there is a guess or a filter warm-up sample (equal lengths).
  void push(std::span<const double> input, std::span<const double> rebuild,
            std::span<const std::uint8_t> unrecovered);
  /// The assessment of everything pushed; none when the rate is unknown.
  std::optional<beats::Assessment> finish();

 private:
  class Rebuild;
  // None when the rate is unknown: no beats are assessed then.
  std::optional<beats::AssessmentStream> stream_;
  // The rebuild's thread, when concurrent.
  std::unique_ptr<Rebuild> rebuild_;
};

}  // namespace evaluate
