// What a rebuild of a record does to its heartbeats: the QRS detector run on the input and
// on the rebuild, both scored against the reference beats (annotations, or else the beats
// found on the input): over the whole signals in one call, or streamed in chunks in memory
// bounded by the beats and the unrecovered runs, not the samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "matching.h"
#include "qrs_detector.h"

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
  SampleRuns unrecovered;               ///< input samples set apart, as scored
  Comparison comparison;
};

/// The assessment of a record that comes in chunks: what assessRebuild gives on the whole.
/// It holds the beats found, the unrecovered runs and the detectors' bounded state.
class AssessmentStream {
 public:
  /// reference: all reference beats in input sample numbers (read before), or none: the
  /// beats found on the input stand in. Rebuild sample i follows input sample i - delay.
  AssessmentStream(double rateHz, std::int64_t delay,
                   std::optional<std::vector<std::int64_t>> reference, MatchOptions options = {});
  /// The next samples, at record indices [pushed(), pushed() + input.size()): the input,
  /// the rebuild at the same indices (NaN where nothing stands), and per index 1 where the
  /// rebuild recovers nothing (as AssessmentInput::unrecovered). All three the same length.
  void push(std::span<const double> input, std::span<const double> rebuild,
            std::span<const std::uint8_t> unrecovered);
  /// push's two halves, each with its own state: the input's samples and the rebuild's
  /// with their marks may come from two threads (each half from one at a time).
  void pushInput(std::span<const double> input);
  void pushRebuild(std::span<const double> rebuild, std::span<const std::uint8_t> unrecovered);
  [[nodiscard]] std::int64_t pushed() const { return inputLength_; }
  /// Everything pushed, assessed: the same Assessment as assessRebuild on the whole signals.
  Assessment finish();

 private:
  double rateHz_;
  std::int64_t delay_;
  std::optional<std::vector<std::int64_t>> reference_;
  MatchOptions options_;
  QrsStream onInput_;
  QrsStream onRebuild_;
  std::int64_t inputLength_ = 0;
  std::int64_t rebuildLength_ = 0;
  std::vector<SampleRuns::Run> inputMissing_;    // NaN input, input sample numbers
  std::vector<SampleRuns::Run> rebuildMissing_;  // NaN or unrecovered, rebuild sample numbers
};

Assessment assessRebuild(const AssessmentInput& in);

}  // namespace beats
