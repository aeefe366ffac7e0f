#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assessment.h"
#include "qrs_detector.h"
#include "record100.h"

namespace {

constexpr double rate = 360;

// Record 100's first eight minutes with 2 s missing; the "rebuild" follows it `delay`
// samples late with a small error, NaN for a second and from inside a marked run to past
// it, and marked unrecovered for half a second every 100 s.
struct Signals {
  std::vector<double> input;
  std::vector<double> rebuild;
  std::vector<bool> marked;
};

Signals signalsFor(std::int64_t delay, std::int64_t extra) {
  Signals s;
  const std::vector<double>& x = record100().mlii;
  s.input.assign(x.begin(), x.begin() + std::ptrdiff_t{360} * 480);
  for (std::size_t i = std::size_t{360} * 400; i < std::size_t{360} * 402; ++i) s.input[i] = NAN;
  const auto length = static_cast<std::int64_t>(s.input.size()) + extra;
  for (std::int64_t i = 0; i < length; ++i) {
    const std::int64_t from = std::clamp<std::int64_t>(i - delay, 0, 360 * 480 - 1);
    s.rebuild.push_back(x[static_cast<std::size_t>(from)] +
                        0.01 * std::sin(0.3 * static_cast<double>(i)));
    s.marked.push_back(i % 36000 >= 20000 && i % 36000 < 20180);
  }
  for (std::size_t i = std::size_t{360} * 350; i < std::size_t{360} * 351; ++i) s.rebuild[i] = NAN;
  // NaN from inside a marked run to past its end: the detector's gap within the run.
  for (std::size_t i = 56090; i < 56300; ++i) s.rebuild[i] = NAN;
  return s;
}

// The input samples set apart, one by one as the definition says.
std::vector<bool> apartByDefinition(const Signals& s, std::int64_t delay) {
  std::vector<bool> apart(s.input.size());
  for (std::size_t i = 0; i < s.input.size(); ++i) {
    const std::int64_t r = static_cast<std::int64_t>(i) + delay;
    const bool outside = r < 0 || r >= static_cast<std::int64_t>(s.rebuild.size());
    const auto at = static_cast<std::size_t>(r);
    apart[i] =
        !std::isfinite(s.input[i]) || outside || s.marked[at] || !std::isfinite(s.rebuild[at]);
  }
  return apart;
}

std::vector<bool> asMask(const beats::SampleRuns& runs) {
  std::vector<bool> mask(runs.size());
  for (const auto& run : runs.runs())
    for (std::int64_t i = run.first; i < run.first + run.count; ++i)
      mask[static_cast<std::size_t>(i)] = true;
  return mask;
}

void expectSameScores(const beats::Scores& a, const beats::Scores& b, const std::string& what) {
  EXPECT_EQ(a.truePositives, b.truePositives) << what;
  EXPECT_EQ(a.falseNegatives, b.falseNegatives) << what;
  EXPECT_EQ(a.falsePositives, b.falsePositives) << what;
}

void expectSameRr(const beats::RrError& a, const beats::RrError& b, const std::string& what) {
  EXPECT_EQ(a.intervals, b.intervals) << what;
  EXPECT_TRUE(a.meanMs == b.meanMs || (std::isnan(a.meanMs) && std::isnan(b.meanMs))) << what;
  EXPECT_TRUE(a.largestMs == b.largestMs || (std::isnan(a.largestMs) && std::isnan(b.largestMs)))
      << what;
}

void expectSame(const beats::Assessment& a, const beats::Assessment& b, const std::string& what) {
  EXPECT_EQ(a.annotated, b.annotated) << what;
  EXPECT_EQ(a.reference, b.reference) << what;
  EXPECT_EQ(a.onInput, b.onInput) << what;
  EXPECT_EQ(a.onRebuild, b.onRebuild) << what;
  EXPECT_EQ(a.unrecovered, b.unrecovered) << what;
  const beats::Comparison& x = a.comparison;
  const beats::Comparison& y = b.comparison;
  EXPECT_EQ(x.scoredFrom, y.scoredFrom) << what;
  expectSameScores(x.input, y.input, what + ", input");
  expectSameScores(x.rebuild, y.rebuild, what + ", rebuild");
  EXPECT_EQ(x.lost, y.lost) << what;
  EXPECT_EQ(x.added, y.added) << what;
  expectSameRr(x.inputRr, y.inputRr, what + ", input");
  expectSameRr(x.rebuildRr, y.rebuildRr, what + ", rebuild");
  EXPECT_EQ(x.referenceUnrecovered, y.referenceUnrecovered) << what;
  EXPECT_EQ(x.inputUnrecovered, y.inputUnrecovered) << what;
  EXPECT_EQ(x.rebuildUnrecovered, y.rebuildUnrecovered) << what;
  EXPECT_EQ(x.rebuildAligned, y.rebuildAligned) << what;
}

// The whole-signal assessment sets apart what the definition says and scores the
// detector's beats; streamed in chunks of any size it is the same, with annotations or
// with the input's beats as reference.
TEST(Assessment, StreamedInChunksIsTheWholeSignalsAssessment) {
  const struct {
    std::int64_t delay;
    std::int64_t extra;  // rebuild samples beyond the input's length
    bool annotated;
  } cases[] = {
      {100, 0, true}, {-30, 0, false}, {0, 0, true}, {100, 100, true}, {100, -1000, false}};
  beats::MatchOptions options;
  options.learningSeconds = 60;
  for (const auto& c : cases) {
    const std::string where =
        "delay " + std::to_string(c.delay) + ", rebuild " + std::to_string(c.extra) + " longer";
    const Signals s = signalsFor(c.delay, c.extra);
    std::vector<std::int64_t> reference;
    for (std::int64_t beat : record100().reference)
      if (beat < static_cast<std::int64_t>(s.input.size())) reference.push_back(beat);

    beats::AssessmentInput in;
    in.rateHz = rate;
    in.input = s.input;
    in.rebuild = s.rebuild;
    in.delay = c.delay;
    if (c.annotated) in.reference = reference;
    in.unrecovered = s.marked;
    in.options = options;
    const beats::Assessment whole = beats::assessRebuild(in);
    EXPECT_EQ(asMask(whole.unrecovered), apartByDefinition(s, c.delay)) << where;
    EXPECT_EQ(whole.onInput, beats::detectQrs(s.input, rate)) << where;
    EXPECT_EQ(whole.onRebuild, beats::detectQrs(s.rebuild, rate)) << where;
    EXPECT_EQ(whole.reference, c.annotated ? reference : whole.onInput) << where;
    EXPECT_GT(whole.comparison.referenceUnrecovered, 0U) << where;
    EXPECT_GT(whole.comparison.rebuild.truePositives, 400U) << where;
    if (c.extra != 0) continue;  // a stream's three signals have one length

    std::vector<std::uint8_t> marks(s.marked.begin(), s.marked.end());
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, s.input.size()}) {
      beats::AssessmentStream stream(
          rate, c.delay, c.annotated ? std::optional(reference) : std::nullopt, options);
      for (std::size_t at = 0; at < s.input.size(); at += chunk) {
        const std::size_t n = std::min(chunk, s.input.size() - at);
        stream.push(std::span(s.input).subspan(at, n), std::span(s.rebuild).subspan(at, n),
                    std::span(marks).subspan(at, n));
      }
      EXPECT_EQ(stream.pushed(), static_cast<std::int64_t>(s.input.size()));
      expectSame(stream.finish(), whole, where + ", chunks of " + std::to_string(chunk));
    }
  }
}

TEST(Assessment, StreamRefusesSignalsOfDifferentLengths) {
  beats::AssessmentStream stream(rate, 0, std::nullopt);
  const std::vector<double> two(2, 0.0);
  const std::vector<double> three(3, 0.0);
  const std::vector<std::uint8_t> marks(2, 0);
  EXPECT_THROW(stream.push(two, three, marks), std::invalid_argument);
  EXPECT_THROW(stream.push(three, three, marks), std::invalid_argument);
  EXPECT_EQ(stream.pushed(), 0);
}

}  // namespace
