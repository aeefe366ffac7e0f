// Beat-by-beat comparison of detected beats with reference beats, as ANSI/AAMI EC57 scores
// QRS detectors: one-to-one matches within a 150 ms window, beats in a learning period at
// the record's start left unscored; and the figures that say what a rebuild of the signal
// does to the beats found on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace beats {

struct MatchOptions {
  double windowSeconds = 0.150;  ///< largest distance of a reference beat and its match
  double learningSeconds = 300;  ///< beats before this many seconds are not scored
};

/// For each reference beat, the index of its test beat; each test beat matches at most one.
/// Pairs are taken closest first (the earlier reference beat on a tie), so a test beat
/// between two reference beats goes to the nearer one. Both lists in ascending order.
std::vector<std::optional<std::size_t>> matchBeats(std::span<const std::int64_t> reference,
                                                   std::span<const std::int64_t> test,
                                                   std::int64_t window);

struct Scores {
  std::size_t truePositives = 0;   ///< reference beats with a match
  std::size_t falseNegatives = 0;  ///< reference beats without one
  std::size_t falsePositives = 0;  ///< test beats matching no reference beat
  /// Se = TP / (TP + FN) in percent; NaN with no reference beat.
  [[nodiscard]] double sensitivity() const;
  /// +P = TP / (TP + FP) in percent; NaN with no test beat.
  [[nodiscard]] double positivePredictivity() const;
  /// Adds another record's counts: a database's gross Se and +P come from the sums.
  Scores& operator+=(const Scores& other);
};

/// Matches `test` to `reference` (sample numbers at `rateHz`) and scores the beats from
/// the end of the learning period on. A record no longer than the learning period is
/// scored whole (see scoredFrom).
Scores scoreBeats(std::span<const std::int64_t> reference, std::span<const std::int64_t> test,
                  double rateHz, std::int64_t recordLength, const MatchOptions& options = {});

/// The first sample scored: the learning period's end, or 0 when the record is not longer.
std::int64_t scoredFrom(double rateHz, std::int64_t recordLength, const MatchOptions& options);

struct RrError {
  std::size_t intervals = 0;  ///< reference intervals whose both ends were found
  double meanMs = std::numeric_limits<double>::quiet_NaN();     ///< mean of |error|
  double largestMs = std::numeric_limits<double>::quiet_NaN();  ///< largest |error|
};

/// Some of a signal's samples, as sorted runs: what a vector<bool> of `size()` samples
/// says, in memory by the runs, not the samples.
class SampleRuns {
 public:
  struct Run {
    std::int64_t first = 0;
    std::int64_t count = 0;
    bool operator==(const Run&) const = default;
  };
  SampleRuns() = default;
  /// The runs in any order, overlapping or not; cut to [0, length), kept sorted and merged.
  SampleRuns(std::int64_t length, std::vector<Run> runs);
  /// The signal's samples (marked or not); 0 for none.
  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(length_); }
  [[nodiscard]] bool empty() const { return length_ == 0; }
  [[nodiscard]] bool contains(std::int64_t sample) const;
  [[nodiscard]] bool operator[](std::size_t sample) const {
    return contains(static_cast<std::int64_t>(sample));
  }
  [[nodiscard]] const std::vector<Run>& runs() const { return runs_; }
  /// How many samples are marked.
  [[nodiscard]] std::int64_t marked() const;
  bool operator==(const SampleRuns&) const = default;

 private:
  std::int64_t length_ = 0;
  std::vector<Run> runs_;
};

struct ComparisonInput {
  double rateHz = 0;
  std::int64_t length = 0;                  ///< input samples
  std::span<const std::int64_t> reference;  ///< reference beats, input sample numbers
  std::span<const std::int64_t> onInput;    ///< beats found on the input
  std::span<const std::int64_t> onRebuild;  ///< beats found on the rebuild, its own numbers
  /// Rebuild sample i follows input sample i - delay (the node's filters' delay).
  std::int64_t rebuildDelay = 0;
  /// The input samples where the rebuild has nothing; empty when all is recovered.
  SampleRuns unrecovered;
  MatchOptions options;
};

struct Comparison {
  std::int64_t scoredFrom = 0;  ///< input sample where scoring starts
  Scores input;                 ///< beats found on the input against the reference
  Scores rebuild;               ///< beats found on the rebuild against the reference
  std::size_t lost = 0;         ///< beats found on the input with no match on the rebuild
  std::size_t added = 0;        ///< beats found on the rebuild with no match on the input
  RrError inputRr;              ///< RR intervals on the input against the reference's
  RrError rebuildRr;            ///< RR intervals on the rebuild against the reference's
  /// Scored beats in unrecovered samples: counted here and in no other figure.
  std::size_t referenceUnrecovered = 0;
  std::size_t inputUnrecovered = 0;
  std::size_t rebuildUnrecovered = 0;
  std::vector<std::int64_t> rebuildAligned;  ///< onRebuild in input sample numbers
};

/// Scores the beats on the input and on the rebuild against the same reference beats
/// (those in unrecovered samples left out of both), and the rebuild's beats against the
/// input's. With no reference annotations, pass the beats found on the input as reference.
Comparison compareBeats(const ComparisonInput& in);

}  // namespace beats
