#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "annotations.h"
#include "assessment.h"
#include "evaluate.h"
#include "exit_status.h"

namespace {

// Record 100 through the model and the rebuild, its beats found again on the rebuild; the
// scores are printed. Both sides are scored on the same beats, and the unrecovered samples
// take theirs out of every score. Each block's filters start from rest, so the first
// `delay` samples of a block's rebuild are their warm-up and beats there are lost; with a
// hop of 819 every sample comes from a block past its warm-up and in its recoverable span,
// and the rebuild's beats must then be the input's, at the input's times.
TEST(Rebuild, Record100BeatsOnInputAndRebuild) {
  const std::string dir = SIGCOMP_MITDB_100;
  for (int hop : {1024, 819}) {
    evaluate::Options options;
    options.hop = hop;
    evaluation::Record record;
    ASSERT_EQ(evaluate::run(options, evaluate::Job{dir + "/100.hea", "MLII"}, record),
              exit_status::done);
    const beats::ReadResult atr =
        beats::readAnnotations(dir + "/100.atr", static_cast<std::int64_t>(record.samples.size()));
    ASSERT_TRUE(atr.ok) << atr.error;
    const std::vector<std::int64_t> reference = beats::beatSamples(atr.annotations);

    beats::AssessmentInput in;
    in.rateHz = record.frequencyHz;
    in.input = record.samples;
    in.rebuild = record.rebuilt;
    in.delay = record.delay;
    in.reference = reference;
    in.unrecovered.assign(record.rebuilt.size(), false);
    for (const sample_range::Range& range : record.unrecovered)
      for (int i = range.first; i < range.first + range.count; ++i)
        in.unrecovered[static_cast<std::size_t>(i)] = true;
    const beats::Assessment a = beats::assessRebuild(in);
    const beats::Comparison& c = a.comparison;
    std::printf(
        "hop %d, delay %d: %zu reference beats in unrecovered samples\n"
        "  input:   TP %zu FN %zu FP %zu Se %.2f %% +P %.2f %%, RR error mean %.2f ms, "
        "largest %.2f ms\n"
        "  rebuild: TP %zu FN %zu FP %zu Se %.2f %% +P %.2f %%, RR error mean %.2f ms, "
        "largest %.2f ms; lost %zu, added %zu\n",
        hop, record.delay, c.referenceUnrecovered, c.input.truePositives, c.input.falseNegatives,
        c.input.falsePositives, c.input.sensitivity(), c.input.positivePredictivity(),
        c.inputRr.meanMs, c.inputRr.largestMs, c.rebuild.truePositives, c.rebuild.falseNegatives,
        c.rebuild.falsePositives, c.rebuild.sensitivity(), c.rebuild.positivePredictivity(),
        c.rebuildRr.meanMs, c.rebuildRr.largestMs, c.lost, c.added);
    EXPECT_EQ(c.input.truePositives + c.input.falseNegatives,
              c.rebuild.truePositives + c.rebuild.falseNegatives);
    std::size_t scoredBeats = 0;
    for (std::int64_t beat : reference) scoredBeats += beat >= c.scoredFrom ? 1 : 0;
    EXPECT_EQ(c.input.truePositives + c.input.falseNegatives + c.referenceUnrecovered, scoredBeats);
    if (record.unrecovered.empty())
      EXPECT_EQ(c.referenceUnrecovered, 0U);
    else
      EXPECT_GT(c.referenceUnrecovered, 0U);
    EXPECT_GE(c.input.sensitivity(), 99.5);
    EXPECT_GE(c.input.positivePredictivity(), 99.5);
    if (hop == 819) {
      EXPECT_GE(c.rebuild.sensitivity(), 99.5);
      EXPECT_GE(c.rebuild.positivePredictivity(), 99.5);
      EXPECT_LT(c.rebuildRr.largestMs, 20);
    }
  }
}

}  // namespace
