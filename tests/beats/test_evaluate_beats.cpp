#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "annotations.h"
#include "evaluate.h"
#include "evaluation_report.h"
#include "exit_status.h"

namespace {

const std::string record100 = std::string(SIGCOMP_MITDB_100) + "/100.hea";

evaluation::Record evaluated(const evaluate::Options& options,
                             const std::string& channel = "MLII") {
  evaluation::Record record;
  EXPECT_EQ(evaluate::run(options, evaluate::Job{record100, channel}, record), exit_status::done);
  return record;
}

std::vector<std::int64_t> annotatedBeats() {
  const beats::ReadResult atr =
      beats::readAnnotations(std::string(SIGCOMP_MITDB_100) + "/100.atr", std::nullopt);
  EXPECT_TRUE(atr.ok) << atr.error;
  return beats::beatSamples(atr.annotations);
}

// A window of record 100 against its annotations: the reference is the annotated beats in
// the window, numbered from its start. At the default hop a block's first `delay` samples
// come from its filters' warm-up: those beats are set apart, so the rebuild's scores stay
// the input's; at the hop that avoids the warm-up nothing is set apart but the record's end.
TEST(EvaluateBeats, WindowAgainstAnnotationsWarmUpApart) {
  const std::vector<std::int64_t> all = annotatedBeats();
  const std::int64_t from = 36000;
  const std::int64_t to = 144000;  // 5 min: no longer than the learning period
  for (int hop : {evaluate::coveringHop(), evaluate::warmUpFreeHop()}) {
    SCOPED_TRACE(hop);
    evaluate::Options options;
    options.hop = hop;
    options.annotations = "atr";
    options.from = "s" + std::to_string(from);
    options.to = "s" + std::to_string(to);
    const evaluation::Record record = evaluated(options);
    ASSERT_TRUE(record.beats.has_value());
    const beats::Assessment& a = *record.beats;
    EXPECT_TRUE(a.annotated);
    EXPECT_EQ(a.reference, beats::beatsInWindow(all, from, to - from));
    ASSERT_FALSE(a.reference.empty());
    EXPECT_EQ(a.reference.front() + from, *std::lower_bound(all.begin(), all.end(), from));

    const beats::Comparison& c = a.comparison;
    EXPECT_EQ(c.scoredFrom, 0);  // a window no longer than the learning period: scored whole
    EXPECT_EQ(c.rebuild.truePositives + c.rebuild.falseNegatives + c.referenceUnrecovered,
              a.reference.size());
    EXPECT_GE(c.input.sensitivity(), 99.5);
    EXPECT_GE(c.rebuild.sensitivity(), 99.5);
    EXPECT_GE(c.rebuild.positivePredictivity(), 99.5);
    if (hop == evaluate::warmUpFreeHop()) {
      EXPECT_EQ(record.warmUp, static_cast<std::size_t>(record.delay));  // the first block's
      EXPECT_EQ(c.lost, 0U);
      EXPECT_EQ(c.added, 0U);
    } else {
      EXPECT_GT(record.warmUp, static_cast<std::size_t>(record.delay) * 30);
      EXPECT_GT(c.referenceUnrecovered, 10U);
    }
  }
}

// Without annotations the beats found on the input are the reference; a run without a
// sampling rate scores no beats, and its rows leave the beat columns empty.
TEST(EvaluateBeats, InputBeatsAsReferenceAndNoRate) {
  evaluate::Options options;
  options.to = "60";
  const evaluation::Record record = evaluated(options);
  ASSERT_TRUE(record.beats.has_value());
  EXPECT_FALSE(record.beats->annotated);
  EXPECT_EQ(record.beats->reference, record.beats->onInput);
  EXPECT_EQ(record.beats->comparison.input.falsePositives, 0U);

  record_file::Record bare;
  bare.samples.assign(record.samples.begin(), record.samples.end());
  evaluation::Record unrated;
  ASSERT_EQ(evaluate::run(options, "samples", bare, unrated), exit_status::done);
  EXPECT_FALSE(unrated.beats.has_value());
  evaluate::Summary summary;
  summary.add(unrated);
  const nlohmann::json rows = summary.toJson()["rows"];
  EXPECT_TRUE(rows[0]["beats_rebuild_se"].is_null());
  EXPECT_TRUE(summary.toJson()["totals"]["beats_reference"].is_null());
}

// A database's beat figures are the gross ones: Se and +P of the summed counts.
TEST(EvaluateBeats, TotalsFromSummedCounts) {
  evaluate::Options options;
  options.to = "120";
  options.annotations = "atr";
  evaluate::Summary summary;
  std::size_t tp = 0;
  std::size_t fn = 0;
  std::size_t fp = 0;
  for (const char* channel : {"MLII", "V5"}) {
    const evaluation::Record record = evaluated(options, channel);
    const beats::Scores& s = record.beats->comparison.rebuild;
    tp += s.truePositives;
    fn += s.falseNegatives;
    fp += s.falsePositives;
    summary.add(record);
  }
  const nlohmann::json totals = summary.toJson()["totals"];
  EXPECT_EQ(totals["beats_reference"], tp + fn);
  EXPECT_DOUBLE_EQ(totals["beats_rebuild_se"].get<double>(),
                   100.0 * static_cast<double>(tp) / static_cast<double>(tp + fn));
  EXPECT_DOUBLE_EQ(totals["beats_rebuild_pp"].get<double>(),
                   100.0 * static_cast<double>(tp) / static_cast<double>(tp + fp));
}

TEST(EvaluateBeats, MissingAnnotationFileRefused) {
  evaluate::Options options;
  options.annotations = "nosuch";
  options.to = "10";
  evaluation::Record record;
  testing::internal::CaptureStderr();
  EXPECT_EQ(evaluate::run(options, evaluate::Job{record100, "MLII"}, record), exit_status::error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("100.nosuch"), std::string::npos);
}

}  // namespace
