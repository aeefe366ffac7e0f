#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "beats_feed.h"
#include "record_file.h"

namespace {

// Five minutes of record 100 and a rebuild of it: delayed, a little off, a second of NaN
// and a run of marked samples.
struct Signals {
  std::vector<double> input, rebuild;
  std::vector<std::uint8_t> unrecovered;
};

constexpr int delay = 20;

const Signals& signals() {
  static const Signals loaded = [] {
    record_file::Options options;
    options.channel = "MLII";
    const record_file::Result read =
        record_file::read(std::string(SIGCOMP_MITDB_100) + "/100.hea", options);
    EXPECT_TRUE(read.ok) << read.error;
    Signals s;
    s.input.assign(read.record.samples.begin(),
                   read.record.samples.begin() + std::ptrdiff_t{360} * 300);
    s.rebuild.assign(s.input.size(), NAN);
    s.unrecovered.assign(s.input.size(), 0);
    for (std::size_t i = delay; i < s.input.size(); ++i)
      s.rebuild[i] = s.input[i - delay] + 0.01 * std::sin(static_cast<double>(i));
    for (std::size_t i = 40000; i < 40360; ++i) s.rebuild[i] = NAN;
    for (std::size_t i = 70000; i < 71000; ++i) s.unrecovered[i] = 1;
    return s;
  }();
  return loaded;
}

beats::Assessment fed(bool concurrent, std::size_t chunk) {
  const Signals& s = signals();
  evaluate::BeatsFeed feed(360, delay, std::nullopt, concurrent);
  for (std::size_t at = 0; at < s.input.size(); at += chunk) {
    const std::size_t n = std::min(chunk, s.input.size() - at);
    feed.push(std::span(s.input).subspan(at, n), std::span(s.rebuild).subspan(at, n),
              std::span(s.unrecovered).subspan(at, n));
  }
  std::optional<beats::Assessment> a = feed.finish();
  EXPECT_TRUE(a.has_value());
  return a ? *a : beats::Assessment{};
}

// The rebuild's detector on its own thread gives the assessment found in turn, for small
// chunks (the queue full and empty by turns) and large ones.
TEST(BeatsFeed, ConcurrentGivesTheSameAssessment) {
  const beats::Assessment inTurn = fed(false, 4096);
  ASSERT_FALSE(inTurn.onRebuild.empty());
  for (const std::size_t chunk : {std::size_t{7}, std::size_t{1000}, std::size_t{65536}}) {
    const beats::Assessment a = fed(true, chunk);
    EXPECT_EQ(a.onInput, inTurn.onInput) << chunk;
    EXPECT_EQ(a.onRebuild, inTurn.onRebuild) << chunk;
    EXPECT_EQ(a.reference, inTurn.reference) << chunk;
    EXPECT_EQ(a.unrecovered, inTurn.unrecovered) << chunk;
    EXPECT_EQ(a.comparison.rebuild.truePositives, inTurn.comparison.rebuild.truePositives);
    EXPECT_EQ(a.comparison.rebuild.falsePositives, inTurn.comparison.rebuild.falsePositives);
    EXPECT_EQ(a.comparison.lost, inTurn.comparison.lost) << chunk;
    EXPECT_EQ(a.comparison.added, inTurn.comparison.added) << chunk;
    EXPECT_EQ(a.comparison.rebuildUnrecovered, inTurn.comparison.rebuildUnrecovered) << chunk;
  }
}

// A feed left without finish() (an error upstream) stops its thread; no rate, no thread.
TEST(BeatsFeed, ConcurrentFeedLeftUnfinishedOrWithoutRate) {
  const Signals& s = signals();
  {
    evaluate::BeatsFeed feed(360, delay, std::nullopt, true);
    for (int k = 0; k < 10; ++k)
      feed.push(std::span(s.input).first(1000), std::span(s.rebuild).first(1000),
                std::span(s.unrecovered).first(1000));
  }
  evaluate::BeatsFeed none(0, delay, std::nullopt, true);
  none.push(std::span(s.input).first(10), std::span(s.rebuild).first(10),
            std::span(s.unrecovered).first(10));
  EXPECT_FALSE(none.finish().has_value());
  EXPECT_THROW(none.push(std::span(s.input).first(10), std::span(s.rebuild).first(9),
                         std::span(s.unrecovered).first(10)),
               std::invalid_argument);
}

}  // namespace
