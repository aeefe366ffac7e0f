// What a rebuild of a record does to its heartbeats: the QRS detector run on the input and
// on the rebuild, both scored against the reference beats (annotations, or else the beats
// found on the input), in one call for the evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "matching.h"

namespace beats {

struct AssessmentInput {
  double rateHz = 0;
  std::span<const double> input;    ///< the record's samples (NaN where missing)
  std::span<const double> rebuild;  ///< the rebuilt samples (NaN where not recovered)
  /// rebuild[i] follows input[i - delay] (the node's filters' delay).
  std::int64_t delay = 0;
  /// Reference beats in input sample numbers; none: the beats found on the input stand in.
  std::optional<std::span<const std::int64_t>> reference;
  /// Per rebuild sample, true where it recovers nothing (a guess stands there); may be
  /// empty. Input samples whose rebuild is so marked, NaN or beyond the rebuild's ends,
  /// and NaN input samples, are left out of the scores and counted apart.
  std::vector<bool> unrecovered;
  MatchOptions options;
};

struct Assessment {
  bool annotated = false;               ///< the reference came from annotations
  std::vector<std::int64_t> reference;  ///< input sample numbers
  std::vector<std::int64_t> onInput;    ///< input sample numbers
  std::vector<std::int64_t> onRebuild;  ///< rebuild sample numbers
  std::vector<bool> unrecovered;        ///< per input sample, as scored
  Comparison comparison;
};

Assessment assessRebuild(const AssessmentInput& in);

}  // namespace beats
