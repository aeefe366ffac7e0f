#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "annotations.h"
#include "matching.h"
#include "qrs_detector.h"
#include "record100.h"

namespace {

// The record at another rate: every other sample averaged in pairs, or linear
// interpolation to twice the samples; the reference beats' sample numbers follow.
struct Resampled {
  double rateHz;
  std::vector<double> signal;
  std::vector<std::int64_t> reference;
};

Resampled resample(const Record100& r, int factorTimes2) {
  Resampled out;
  out.rateHz = 360.0 * factorTimes2 / 2;
  if (factorTimes2 == 2) {
    out.signal = r.mlii;
    out.reference = r.reference;
  } else if (factorTimes2 == 1) {
    for (std::size_t i = 0; i + 1 < r.mlii.size(); i += 2)
      out.signal.push_back((r.mlii[i] + r.mlii[i + 1]) / 2);
    for (std::int64_t beat : r.reference) out.reference.push_back(beat / 2);
  } else {
    for (std::size_t i = 0; i + 1 < r.mlii.size(); ++i) {
      out.signal.push_back(r.mlii[i]);
      out.signal.push_back((r.mlii[i] + r.mlii[i + 1]) / 2);
    }
    for (std::int64_t beat : r.reference) out.reference.push_back(2 * beat);
  }
  return out;
}

// Scored as ANSI/AAMI EC57 does: 150 ms window, the first 5 min a learning period.
TEST(Detector, Record100MliiAgainstItsAnnotationsAtEachRate) {
  for (int factorTimes2 : {2, 1, 4}) {
    const Resampled r = resample(record100(), factorTimes2);
    const std::vector<std::int64_t> found = beats::detectQrs(r.signal, r.rateHz);
    const beats::Scores s =
        beats::scoreBeats(r.reference, found, r.rateHz, static_cast<std::int64_t>(r.signal.size()));
    std::printf("record 100 MLII at %g Hz: TP %zu FN %zu FP %zu, Se %.2f %%, +P %.2f %%\n",
                r.rateHz, s.truePositives, s.falseNegatives, s.falsePositives, s.sensitivity(),
                s.positivePredictivity());
    EXPECT_GE(s.sensitivity(), 99.5) << r.rateHz << " Hz";
    EXPECT_GE(s.positivePredictivity(), 99.5) << r.rateHz << " Hz";
  }
}

// What a recording adds: baseline wander (0.3 Hz, 1 mV), mains hum (60 Hz, 0.1 mV) and a
// fifth of the amplitude; the filters and the adaptive thresholds must take all three.
TEST(Detector, Record100WithWanderHumAndLowAmplitude) {
  const Record100& r = record100();
  std::vector<double> signal(r.mlii.size());
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double t = static_cast<double>(i) / 360;
    signal[i] =
        0.2 * r.mlii[i] + 1.0 * std::sin(2 * pi * 0.3 * t) + 0.1 * std::sin(2 * pi * 60 * t);
  }
  const std::vector<std::int64_t> found = beats::detectQrs(signal, 360);
  const beats::Scores s =
      beats::scoreBeats(r.reference, found, 360, static_cast<std::int64_t>(signal.size()));
  std::printf("record 100 MLII with wander, hum, 1/5 amplitude: Se %.2f %%, +P %.2f %%\n",
              s.sensitivity(), s.positivePredictivity());
  EXPECT_GE(s.sensitivity(), 99.5);
  EXPECT_GE(s.positivePredictivity(), 99.5);
}

TEST(Detector, GapsSplitTheSearch) {
  // Ten seconds blanked out: no beat found inside, and the beats either side still found.
  std::vector<double> signal = record100().mlii;
  const std::size_t from = std::size_t{360} * 600;
  const std::size_t to = from + std::size_t{360} * 10;
  for (std::size_t i = from; i < to; ++i) signal[i] = NAN;
  const std::vector<std::int64_t> found = beats::detectQrs(signal, 360);
  for (std::int64_t beat : found)
    EXPECT_TRUE(beat < static_cast<std::int64_t>(from) || beat >= static_cast<std::int64_t>(to))
        << beat;
  std::vector<std::int64_t> outside;
  for (std::int64_t beat : record100().reference)
    if (beat < static_cast<std::int64_t>(from) - 180 || beat >= static_cast<std::int64_t>(to) + 180)
      outside.push_back(beat);
  const beats::Scores s =
      beats::scoreBeats(outside, found, 360, static_cast<std::int64_t>(signal.size()));
  EXPECT_GE(s.sensitivity(), 99.5);
}

// Record 100's first three minutes cut into stretches: NaN at the start, a stretch under a
// second (no beats), one under the 2 s learning phase, gaps of one sample and of seconds,
// NaN at the end.
std::vector<double> withGaps() {
  const std::vector<double>& x = record100().mlii;
  std::vector<double> signal(x.begin(), x.begin() + std::ptrdiff_t{360} * 180);
  const std::vector<std::pair<std::size_t, std::size_t>> blanks = {
      {0, 100},       {5000, 5001},   {9000, 9700},  {9900, 10500},
      {11100, 14000}, {30000, 33600}, {64000, 64800}};
  for (const auto& [from, to] : blanks)
    for (std::size_t i = from; i < to; ++i) signal[i] = NAN;
  return signal;
}

// The stream finds what the whole signal gives, however it is cut, and hands beats over
// while samples still come: none waits for more than the look-back and a second.
TEST(Detector, StreamGivesTheWholeSignalsBeatsForAnyChunks) {
  const std::vector<double> gaps = withGaps();
  const struct {
    const char* name;
    std::span<const double> signal;
  } signals[] = {{"record 100", record100().mlii}, {"gaps", gaps}};
  const std::int64_t latency = std::llround((beats::QrsStream::lookBackSeconds + 1) * 360);
  for (const auto& [name, signal] : signals) {
    const std::vector<std::int64_t> whole = beats::detectQrs(signal, 360);
    ASSERT_FALSE(whole.empty()) << name;
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{1000}, signal.size()}) {
      beats::QrsStream stream(360);
      std::vector<std::int64_t> taken;
      for (std::size_t at = 0; at < signal.size(); at += chunk) {
        stream.push(signal.subspan(at, std::min(chunk, signal.size() - at)));
        const std::vector<std::int64_t> some = stream.takeFound();
        taken.insert(taken.end(), some.begin(), some.end());
        const auto due = std::lower_bound(whole.begin(), whole.end(), stream.pushed() - latency);
        ASSERT_GE(taken.size(), static_cast<std::size_t>(due - whole.begin()))
            << name << ", chunks of " << chunk << ", at " << stream.pushed();
      }
      stream.finish();
      const std::vector<std::int64_t> rest = stream.takeFound();
      taken.insert(taken.end(), rest.begin(), rest.end());
      EXPECT_EQ(stream.pushed(), static_cast<std::int64_t>(signal.size()));
      EXPECT_EQ(taken, whole) << name << ", chunks of " << chunk;
    }
  }
  // None in a gap or in the stretch under a second; the one under 2 s is searched too.
  const std::vector<std::int64_t> found = beats::detectQrs(gaps, 360);
  for (const std::int64_t beat : found) {
    EXPECT_TRUE(std::isfinite(gaps[static_cast<std::size_t>(beat)])) << beat;
    EXPECT_FALSE(beat >= 9700 && beat < 9900) << beat;
  }
  EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                          [](std::int64_t beat) { return beat >= 10500 && beat < 11100; }));
}

TEST(Detector, NothingFromFlatOrNoRate) {
  const std::vector<double> flat(3600, 0.25);
  EXPECT_TRUE(beats::detectQrs(flat, 360).empty());
  EXPECT_TRUE(beats::detectQrs(record100().mlii, 0).empty());
  EXPECT_TRUE(beats::detectQrs(std::vector<double>(100, 1.0), 360).empty());
}

}  // namespace
