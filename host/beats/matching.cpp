#include "matching.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <tuple>

namespace beats {

namespace {

double percent(std::size_t part, std::size_t whole) {
  if (whole == 0) return std::numeric_limits<double>::quiet_NaN();
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

std::int64_t windowSamples(double rateHz, const MatchOptions& options) {
  return std::llround(options.windowSeconds * rateHz);
}

// Which beats count: from the learning period's end on, outside the unrecovered samples.
struct Scored {
  std::int64_t from = 0;
  const SampleRuns* unrecovered = nullptr;
  [[nodiscard]] bool inScope(std::int64_t sample) const { return sample >= from; }

  // Per beat, whether it lies in unrecovered samples. The lists are sorted, so one cursor
  // walks forward over the runs rather than a search per beat (a search where it steps back).
  [[nodiscard]] std::vector<bool> lost(std::span<const std::int64_t> beats) const {
    std::vector<bool> out(beats.size(), false);
    if (unrecovered == nullptr || unrecovered->empty()) return out;
    const std::vector<SampleRuns::Run>& runs = unrecovered->runs();
    const auto length = static_cast<std::int64_t>(unrecovered->size());
    auto endsAfter = [](const SampleRuns::Run& run, std::int64_t sample) {
      return run.first + run.count > sample;
    };
    std::size_t next = 0;  // the first run ending after the beat before
    std::int64_t before = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < beats.size(); ++i) {
      const std::int64_t sample = beats[i];
      if (sample < 0 || sample >= length) {
        out[i] = true;
        continue;
      }
      if (sample < before)
        next = static_cast<std::size_t>(std::partition_point(runs.begin(), runs.end(),
                                                             [&](const SampleRuns::Run& run) {
                                                               return !endsAfter(run, sample);
                                                             }) -
                                        runs.begin());
      before = sample;
      while (next < runs.size() && !endsAfter(runs[next], sample)) ++next;
      out[i] = next < runs.size() && runs[next].first <= sample;
    }
    return out;
  }
  // Per beat, whether it is scored.
  [[nodiscard]] std::vector<bool> counts(std::span<const std::int64_t> beats) const {
    std::vector<bool> out = lost(beats);
    for (std::size_t i = 0; i < beats.size(); ++i) out[i] = inScope(beats[i]) && !out[i];
    return out;
  }
};

Scores score(std::span<const std::int64_t> reference, std::span<const std::int64_t> test,
             const std::vector<std::optional<std::size_t>>& matches,
             const std::vector<bool>& referenceCounts, const std::vector<bool>& testCounts) {
  Scores scores;
  std::vector<bool> testMatched(test.size(), false);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (matches[i]) testMatched[*matches[i]] = true;
    if (!referenceCounts[i]) continue;
    if (matches[i])
      ++scores.truePositives;
    else
      ++scores.falseNegatives;
  }
  for (std::size_t j = 0; j < test.size(); ++j)
    if (!testMatched[j] && testCounts[j]) ++scores.falsePositives;
  return scores;
}

RrError rrError(std::span<const std::int64_t> reference, std::span<const std::int64_t> test,
                const std::vector<std::optional<std::size_t>>& matches,
                const std::vector<bool>& referenceCounts, double rateHz) {
  RrError error;
  double sum = 0;
  double largest = 0;
  for (std::size_t i = 0; i + 1 < reference.size(); ++i) {
    if (!matches[i] || !matches[i + 1] || !referenceCounts[i] || !referenceCounts[i + 1]) continue;
    const auto found = test[*matches[i + 1]] - test[*matches[i]];
    const auto expected = reference[i + 1] - reference[i];
    const double ms = 1000.0 * std::abs(static_cast<double>(found - expected)) / rateHz;
    sum += ms;
    largest = std::max(largest, ms);
    ++error.intervals;
  }
  if (error.intervals > 0) {
    error.meanMs = sum / static_cast<double>(error.intervals);
    error.largestMs = largest;
  }
  return error;
}

}  // namespace

SampleRuns::SampleRuns(std::int64_t length, std::vector<Run> runs)
    : length_(std::max<std::int64_t>(0, length)) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  for (const Run& run : runs) {
    const std::int64_t first = std::max<std::int64_t>(0, run.first);
    const std::int64_t end = std::min(length_, run.first + std::max<std::int64_t>(0, run.count));
    if (end <= first) continue;
    if (!runs_.empty() && first <= runs_.back().first + runs_.back().count)
      runs_.back().count = std::max(runs_.back().count, end - runs_.back().first);
    else
      runs_.push_back({first, end - first});
  }
}

bool SampleRuns::contains(std::int64_t sample) const {
  // The last run starting at or before the sample.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), sample,
                                      [](std::int64_t s, const Run& run) { return s < run.first; });
  return after != runs_.begin() && sample < std::prev(after)->first + std::prev(after)->count;
}

std::int64_t SampleRuns::marked() const {
  std::int64_t n = 0;
  for (const Run& run : runs_) n += run.count;
  return n;
}

double Scores::sensitivity() const {
  return percent(truePositives, truePositives + falseNegatives);
}

double Scores::positivePredictivity() const {
  return percent(truePositives, truePositives + falsePositives);
}

Scores& Scores::operator+=(const Scores& other) {
  truePositives += other.truePositives;
  falseNegatives += other.falseNegatives;
  falsePositives += other.falsePositives;
  return *this;
}

std::vector<std::optional<std::size_t>> matchBeats(std::span<const std::int64_t> reference,
                                                   std::span<const std::int64_t> test,
                                                   std::int64_t window) {
  // Every pair within the window, closest first; both lists are sorted, so the pairs of a
  // reference beat are one run of test beats.
  std::vector<std::tuple<std::int64_t, std::size_t, std::size_t>> pairs;
  std::size_t first = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    while (first < test.size() && test[first] < reference[i] - window) ++first;
    for (std::size_t j = first; j < test.size() && test[j] <= reference[i] + window; ++j)
      pairs.emplace_back(std::abs(test[j] - reference[i]), i, j);
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::optional<std::size_t>> matches(reference.size());
  std::vector<bool> taken(test.size(), false);
  for (const auto& [distance, i, j] : pairs) {
    if (matches[i] || taken[j]) continue;
    matches[i] = j;
    taken[j] = true;
  }
  return matches;
}

std::int64_t scoredFrom(double rateHz, std::int64_t recordLength, const MatchOptions& options) {
  const std::int64_t learning = std::llround(options.learningSeconds * rateHz);
  return recordLength > learning ? learning : 0;
}

Scores scoreBeats(std::span<const std::int64_t> reference, std::span<const std::int64_t> test,
                  double rateHz, std::int64_t recordLength, const MatchOptions& options) {
  Scored scored;
  scored.from = scoredFrom(rateHz, recordLength, options);
  return score(reference, test, matchBeats(reference, test, windowSamples(rateHz, options)),
               scored.counts(reference), scored.counts(test));
}

Comparison compareBeats(const ComparisonInput& in) {
  Comparison out;
  Scored scored;
  scored.from = out.scoredFrom = scoredFrom(in.rateHz, in.length, in.options);
  scored.unrecovered = &in.unrecovered;
  const std::int64_t window = windowSamples(in.rateHz, in.options);
  for (std::int64_t sample : in.onRebuild) out.rebuildAligned.push_back(sample - in.rebuildDelay);
  const std::span<const std::int64_t> rebuild = out.rebuildAligned;
  const std::vector<bool> referenceCounts = scored.counts(in.reference);
  const std::vector<bool> inputCounts = scored.counts(in.onInput);
  const std::vector<bool> rebuildCounts = scored.counts(rebuild);

  const auto onInput = matchBeats(in.reference, in.onInput, window);
  const auto onRebuild = matchBeats(in.reference, rebuild, window);
  out.input = score(in.reference, in.onInput, onInput, referenceCounts, inputCounts);
  out.rebuild = score(in.reference, rebuild, onRebuild, referenceCounts, rebuildCounts);
  out.inputRr = rrError(in.reference, in.onInput, onInput, referenceCounts, in.rateHz);
  out.rebuildRr = rrError(in.reference, rebuild, onRebuild, referenceCounts, in.rateHz);

  // The rebuild's beats against the input's: what the coding lost and added.
  const Scores kept = score(in.onInput, rebuild, matchBeats(in.onInput, rebuild, window),
                            inputCounts, rebuildCounts);
  out.lost = kept.falseNegatives;
  out.added = kept.falsePositives;

  auto unrecovered = [&](std::span<const std::int64_t> beats) {
    const std::vector<bool> lost = scored.lost(beats);
    std::size_t n = 0;
    for (std::size_t i = 0; i < beats.size(); ++i)
      if (scored.inScope(beats[i]) && lost[i]) ++n;
    return n;
  };
  out.referenceUnrecovered = unrecovered(in.reference);
  out.inputUnrecovered = unrecovered(in.onInput);
  out.rebuildUnrecovered = unrecovered(rebuild);
  return out;
}

}  // namespace beats
