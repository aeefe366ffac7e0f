// The beats of a record fed to their assessment a stretch of samples at a time, so the
// pipeline need not keep the record's signals for them: the assessment holds the beats
// and the unrecovered runs, not the samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assessment.h"

namespace evaluate {

class BeatsFeed {
 public:
  /// `reference`: the reference beats in record indices; none: those found on the input.
  BeatsFeed(double rateHz, int delay, std::optional<std::vector<std::int64_t>> reference);
  /// The next consecutive record indices: the input, the stitched rebuild and, per sample,
  /// 1 where the rebuild there is a guess or a filter warm-up sample (equal lengths).
  void push(std::span<const double> input, std::span<const double> rebuild,
            std::span<const std::uint8_t> unrecovered);
  /// The assessment of everything pushed; none when the rate is unknown.
  std::optional<beats::Assessment> finish();

 private:
  // None when the rate is unknown: no beats are assessed then.
  std::optional<beats::AssessmentStream> stream_;
};

}  // namespace evaluate
