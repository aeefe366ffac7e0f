#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "evaluate.h"
#include "exit_status.h"
#include "record_file.h"

namespace {

// The rebuilt record read back as any record is: the same rate and units, the samples no
// block recovers missing, every other sample within the 16-bit formats' resolution, in
// WFDB and in EDF+. Hop 1024 leaves unrecovered runs inside the record, not only at its end.
TEST(WriteRebuilt, ReadsBackWithUnrecoveredSamplesMissing) {
  evaluate::Options options;
  options.hop = 1024;
  options.to = "30";
  evaluation::Record record;
  ASSERT_EQ(
      evaluate::run(
          options, evaluate::Job{std::string(SIGCOMP_DATA) + "/mitdb-100/100.hea", "MLII"}, record),
      exit_status::done);
  ASSERT_GT(record.unrecovered.size(), 1U);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sigcomp-rebuilt-" + std::to_string(::getpid()));
  ASSERT_EQ(evaluate::writeRebuilt(dir.string(), record), "");
  const std::string name = (dir / evaluate::rebuiltName(record)).string();
  EXPECT_EQ(evaluate::rebuiltName(record), "100_MLII_rebuilt");

  std::vector<bool> lost(record.rebuilt.size(), false);
  for (const auto& r : record.unrecovered)
    for (int i = r.first; i < r.first + r.count; ++i) lost[static_cast<std::size_t>(i)] = true;
  for (const std::string& path : {name + ".hea", name + ".edf"}) {
    for (const auto& [channel, expected] :
         {std::pair<std::string, const std::vector<double>*>{"1", &record.rebuilt},
          {"2", &record.filtered}}) {
      SCOPED_TRACE(fmt::format("{} channel {}", path, channel));
      record_file::Options read;
      read.channel = channel;
      const record_file::Result got = record_file::read(path, read);
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(got.record.frequencyHz, record.frequencyHz);
      EXPECT_EQ(got.record.units, record.units);
      ASSERT_EQ(got.record.samples.size(), expected->size());
      const auto [low, high] = std::minmax_element(expected->begin(), expected->end());
      // One 16-bit step; EDF's 8-character physical limits add a few more.
      const double step = (*high - *low) / (path.ends_with(".edf") ? 1e4 : 65534);
      for (std::size_t i = 0; i < expected->size(); ++i) {
        const double back = got.record.samples[i];
        if (channel == "1" && lost[i]) {
          // EDF+ has no missing value: the writer puts the digital minimum there and an
          // annotation naming the run.
          if (path.ends_with(".edf"))
            ASSERT_EQ(back, *std::min_element(got.record.samples.begin(), got.record.samples.end()))
                << "sample " << i;
          else
            ASSERT_TRUE(std::isnan(back)) << "sample " << i;
        } else {
          ASSERT_NEAR(back, (*expected)[i], step) << "sample " << i;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
