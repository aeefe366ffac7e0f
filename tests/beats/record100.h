// MIT-BIH record 100's MLII and its annotated beats, read once for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "annotations.h"
#include "record_file.h"

struct Record100 {
  std::vector<double> mlii;
  std::vector<std::int64_t> reference;
};

inline const Record100& record100() {
  static const Record100 loaded = [] {
    Record100 r;
    record_file::Options options;
    options.channel = "MLII";
    const record_file::Result read =
        record_file::read(std::string(SIGCOMP_MITDB_100) + "/100.hea", options);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.record.frequencyHz, 360);
    r.mlii = read.record.samples;
    const beats::ReadResult atr = beats::readAnnotations(
        std::string(SIGCOMP_MITDB_100) + "/100.atr", static_cast<std::int64_t>(r.mlii.size()));
    EXPECT_TRUE(atr.ok) << atr.error;
    r.reference = beats::beatSamples(atr.annotations);
    return r;
  }();
  return loaded;
}
