#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "matching.h"

namespace {

using Beats = std::vector<std::int64_t>;

// At 1000 Hz a sample is a millisecond, so the window is 150 samples.
constexpr double rate = 1000;
const beats::MatchOptions noLearning{0.150, 0};

TEST(Matching, WindowOneToOneAndClosestFirst) {
  struct Case {
    const char* what;
    Beats reference;
    Beats test;
    std::size_t tp, fn, fp;
  };
  const std::vector<Case> cases = {
      {"exact", {1000, 2000}, {1000, 2000}, 2, 0, 0},
      {"150 ms off still matches", {1000, 2000}, {1150, 1850}, 2, 0, 0},
      {"151 ms off does not", {1000}, {1151}, 0, 1, 1},
      {"a double detection is one match and one extra", {1000}, {990, 1010}, 1, 0, 1},
      {"a beat between two goes to the nearer", {1000, 1200}, {1080}, 1, 1, 0},
      // A greedy left-to-right pass would give 1000 the beat at 1100 and leave 1190 alone.
      {"closest pairs first", {1000, 1190}, {900, 1100}, 2, 0, 0},
      {"none found", {1000, 2000}, {}, 0, 2, 0},
  };
  for (const Case& c : cases) {
    const beats::Scores s = beats::scoreBeats(c.reference, c.test, rate, 10000, noLearning);
    EXPECT_EQ(s.truePositives, c.tp) << c.what;
    EXPECT_EQ(s.falseNegatives, c.fn) << c.what;
    EXPECT_EQ(s.falsePositives, c.fp) << c.what;
  }
  const beats::Scores none = beats::scoreBeats({}, {}, rate, 10000, noLearning);
  EXPECT_TRUE(std::isnan(none.sensitivity()));
  EXPECT_TRUE(std::isnan(none.positivePredictivity()));
}

TEST(Matching, LearningPeriodLeftUnscored) {
  const beats::MatchOptions options{0.150, 2};  // 2000 samples
  // Missed and extra beats before 2000 do not count; a test beat just before it matching a
  // reference beat just after does.
  const Beats reference = {500, 1500, 2050, 3000, 4000};
  const Beats test = {700, 1990, 3000, 3500};
  const beats::Scores s = beats::scoreBeats(reference, test, rate, 5000, options);
  EXPECT_EQ(s.truePositives, 2U);
  EXPECT_EQ(s.falseNegatives, 1U);
  EXPECT_EQ(s.falsePositives, 1U);
  EXPECT_NEAR(s.sensitivity(), 200.0 / 3, 1e-12);
  EXPECT_NEAR(s.positivePredictivity(), 200.0 / 3, 1e-12);
  // A record no longer than the learning period is scored whole.
  EXPECT_EQ(beats::scoredFrom(rate, 2000, options), 0);
  EXPECT_EQ(beats::scoredFrom(rate, 2001, options), 2000);
  // A database's gross figures: the counts summed, then the ratios.
  beats::Scores gross = s;
  gross += beats::Scores{8, 0, 0};
  EXPECT_NEAR(gross.sensitivity(), 1000.0 / 11, 1e-12);
}

TEST(Matching, RebuildAgainstInputAndReference) {
  beats::ComparisonInput in;
  in.rateHz = rate;
  in.length = 10000;
  in.options = noLearning;
  const Beats reference = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
  // Found on the input: all, 1999 and 4010 a little off, and one extra at 8500.
  const Beats onInput = {1000, 1999, 3000, 4010, 5000, 6000, 7000, 8000, 8500};
  // On the rebuild, 40 samples late: 3000 lost, 4500 added, 5000 moved 20 ms; the rebuild's
  // beat at 7040 (input 7000) lies in unrecovered samples.
  const Beats onRebuild = {1040, 2039, 4050, 4540, 5060, 6040, 7040, 8040, 8540};
  in.reference = reference;
  in.onInput = onInput;
  in.onRebuild = onRebuild;
  in.rebuildDelay = 40;
  in.unrecovered = beats::SampleRuns(10000, {{6900, 200}});

  const beats::Comparison c = beats::compareBeats(in);
  EXPECT_EQ(c.referenceUnrecovered, 1U);
  EXPECT_EQ(c.inputUnrecovered, 1U);
  EXPECT_EQ(c.rebuildUnrecovered, 1U);
  // Seven reference beats scored; the input finds them all and adds 8500.
  EXPECT_EQ(c.input.truePositives, 7U);
  EXPECT_EQ(c.input.falseNegatives, 0U);
  EXPECT_EQ(c.input.falsePositives, 1U);
  // The rebuild misses 3000; 4500 and 8500 are extra.
  EXPECT_EQ(c.rebuild.truePositives, 6U);
  EXPECT_EQ(c.rebuild.falseNegatives, 1U);
  EXPECT_EQ(c.rebuild.falsePositives, 2U);
  EXPECT_EQ(c.lost, 1U);
  EXPECT_EQ(c.added, 1U);
  // Input intervals 1-2, 2-3, 3-4, 4-5, 5-6 (7 is unrecovered, so 6-7 and 7-8 are not
  // scored): errors 1, 1, 10, 10, 0 ms.
  EXPECT_EQ(c.inputRr.intervals, 5U);
  EXPECT_NEAR(c.inputRr.meanMs, 22.0 / 5, 1e-12);
  EXPECT_NEAR(c.inputRr.largestMs, 10, 1e-12);
  // Rebuild: 1-2 (1 ms), 4-5 (10 ms), 5-6 (20 ms); 3 is missing.
  EXPECT_EQ(c.rebuildRr.intervals, 3U);
  EXPECT_NEAR(c.rebuildRr.meanMs, 31.0 / 3, 1e-12);
  EXPECT_NEAR(c.rebuildRr.largestMs, 20, 1e-12);
  EXPECT_EQ(c.rebuildAligned.front(), 1000);
}

// A beat is unrecovered on a run's first and last sample, not one either side, and
// outside the record; beats in order, out of order or between runs all find their run.
TEST(Matching, UnrecoveredBeatsAtRunEdges) {
  const beats::SampleRuns runs(10000, {{100, 50}, {400, 1}, {2000, 3000}, {9990, 10}});
  const struct {
    const char* what;
    Beats beats;
    std::size_t unrecovered;
  } cases[] = {
      {"edges in order", {99, 100, 149, 150, 399, 400, 401, 1999, 2000, 4999, 5000}, 5},
      {"out of order", {4999, 100, 5000, 400, 149, 99, 2000}, 5},
      {"outside the record", {-5, 9989, 9990, 9999, 10000, 12000}, 4},  // -5 before scoring starts
      {"between the runs only", {0, 300, 1000, 6000, 9000}, 0},
      {"none", {}, 0},
  };
  for (const auto& c : cases) {
    beats::ComparisonInput in;
    in.rateHz = rate;
    in.length = 10000;
    in.options = noLearning;
    in.reference = c.beats;
    in.onInput = c.beats;
    in.onRebuild = c.beats;
    in.unrecovered = runs;
    const beats::Comparison comparison = beats::compareBeats(in);
    EXPECT_EQ(comparison.referenceUnrecovered, c.unrecovered) << c.what;
    EXPECT_EQ(comparison.inputUnrecovered, c.unrecovered) << c.what;
    EXPECT_EQ(comparison.rebuildUnrecovered, c.unrecovered) << c.what;
    // The rest are scored and match themselves (matching takes sorted lists).
    if (!std::is_sorted(c.beats.begin(), c.beats.end())) continue;
    const auto before = static_cast<std::size_t>(
        std::count_if(c.beats.begin(), c.beats.end(), [](auto b) { return b < 0; }));
    EXPECT_EQ(comparison.input.truePositives, c.beats.size() - c.unrecovered - before) << c.what;
    EXPECT_EQ(comparison.input.falsePositives, 0U) << c.what;
  }
}

}  // namespace
