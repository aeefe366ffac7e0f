// Reading a whole record: the samples of one channel, in physical units when the
// format says which, with what the file tells of their rate and units.
#pragma once

#include <string>
#include <vector>

#include "signal_file.h"

namespace record_file {

struct Options {
  std::string channel;  ///< by number (from 1) or name, for formats with several
  signal_file::Options text;
  bool allowNonfinite = false;
};

struct Record {
  std::vector<double> samples;
  double frequencyHz = 0;  ///< 0 when the file does not say
  std::string units;       ///< empty when the file does not say
  std::string channelName;
  std::string format;  ///< what the file was read as, for messages
};

struct Result {
  bool ok = false;
  Record record;
  std::string error;
};

/// Reads `path` ("-" for standard input); no length limit. Errors name the file.
Result read(const std::string& path, const Options& options);

}  // namespace record_file
