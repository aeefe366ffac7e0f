// The beats of a record fed to their assessment a stretch of samples at a time, so the
// pipeline need not keep the record's signals for them.
#pragma once

#include <cstddef>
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
  double rateHz_;
  int delay_;
  std::optional<std::vector<std::int64_t>> reference_;
  // Kept whole for now: the detector and the scoring take whole signals.
  std::vector<double> input_;
  std::vector<double> rebuild_;
  std::vector<bool> unrecovered_;
};

}  // namespace evaluate
