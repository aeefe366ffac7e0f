#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qrs_detector.h"
#include "qrs_reference.h"
#include "record100.h"
#include "record_file.h"

namespace {

std::vector<double> v5() {
  record_file::Options options;
  options.channel = "V5";
  const record_file::Result read =
      record_file::read(std::string(SIGCOMP_MITDB_100) + "/100.hea", options);
  EXPECT_TRUE(read.ok) << read.error;
  return read.record.samples;
}

// Wander, hum and a fifth of the amplitude; a stretch under a second, one under the
// learning phase, gaps of one sample and of seconds, NaN at both ends.
std::vector<double> noisyWithGaps() {
  const std::vector<double>& x = record100().mlii;
  std::vector<double> signal(x.begin(), x.begin() + std::ptrdiff_t{360} * 300);
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double t = static_cast<double>(i) / 360;
    signal[i] = 0.2 * signal[i] + std::sin(2 * pi * 0.3 * t) + 0.1 * std::sin(2 * pi * 60 * t);
  }
  for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 100},
                                 {5000, 5001},
                                 {9000, 9700},
                                 {9900, 10500},
                                 {11100, 14000},
                                 {30000, 33600},
                                 {107000, 108000}})
    for (std::size_t i = from; i < to; ++i) signal[i] = NAN;
  return signal;
}

struct Streamed {
  std::vector<std::int64_t> found;
  beats_reference::Trace filters;
};

Streamed streamed(std::span<const double> signal, double rateHz, std::size_t chunk) {
  beats::QrsStream stream(rateHz);
  Streamed out;
  stream.watchFilters([&](std::int64_t first, std::span<const double> bandPassed,
                          std::span<const double> integrated) {
    for (std::size_t k = 0; k < bandPassed.size(); ++k)
      out.filters.at.push_back(first + static_cast<std::int64_t>(k));
    out.filters.magnitude.insert(out.filters.magnitude.end(), bandPassed.begin(), bandPassed.end());
    out.filters.integrated.insert(out.filters.integrated.end(), integrated.begin(),
                                  integrated.end());
  });
  for (std::size_t at = 0; at < signal.size(); at += chunk) {
    stream.push(signal.subspan(at, std::min(chunk, signal.size() - at)));
    const std::vector<std::int64_t> some = stream.takeFound();
    out.found.insert(out.found.end(), some.begin(), some.end());
  }
  stream.finish();
  const std::vector<std::int64_t> rest = stream.takeFound();
  out.found.insert(out.found.end(), rest.begin(), rest.end());
  return out;
}

// The block-wise filters give the per-sample detector's beats and outputs exactly, at every rate
// the filters' lengths round differently for and however the signal is cut (blocks, resums and
// stretch ends falling anywhere in a chunk).
TEST(DetectorReference, SameBeatsAsThePerSampleDetector) {
  const std::vector<double> leadV5 = v5();
  const std::vector<double> gaps = noisyWithGaps();
  const struct {
    const char* name;
    std::span<const double> signal;
    double rateHz;
  } cases[] = {
      {"MLII", record100().mlii, 360},
      {"V5", leadV5, 360},
      {"gaps", gaps, 360},
      {"MLII as 250 Hz", record100().mlii, 250},
      {"gaps as 1000 Hz", gaps, 1000},
      {"gaps as 45 Hz", gaps, 45},
      {"gaps as 30 Hz", gaps, 30},  // the refractory period under eight samples
  };
  for (const auto& c : cases) {
    beats_reference::Trace filters;
    const std::vector<std::int64_t> reference =
        beats_reference::detectQrs(c.signal, c.rateHz, 0, &filters);
    ASSERT_FALSE(reference.empty()) << c.name;
    EXPECT_EQ(beats::detectQrs(c.signal, c.rateHz), reference) << c.name;
    // The plain vector loops too, where the CPU would take the AVX ones.
    beats::avoidAvx(true);
    const Streamed plain = streamed(c.signal, c.rateHz, c.signal.size());
    beats::avoidAvx(false);
    EXPECT_EQ(plain.found, reference) << c.name << ", without AVX";
    EXPECT_EQ(plain.filters.magnitude, filters.magnitude) << c.name << ", without AVX";
    EXPECT_EQ(plain.filters.integrated, filters.integrated) << c.name << ", without AVX";
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{511},
                                    std::size_t{513}, std::size_t{4099}, c.signal.size()}) {
      const Streamed got = streamed(c.signal, c.rateHz, chunk);
      EXPECT_EQ(got.found, reference) << c.name << ", chunks of " << chunk;
      // Bit for bit: a last-bit change seldom moves a beat.
      EXPECT_EQ(got.filters.at, filters.at) << c.name << ", chunks of " << chunk;
      EXPECT_EQ(got.filters.magnitude, filters.magnitude) << c.name << ", chunks of " << chunk;
      EXPECT_EQ(got.filters.integrated, filters.integrated) << c.name << ", chunks of " << chunk;
    }
  }
}

}  // namespace
