// The rebuilt record's files written as the run finishes its samples.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "record_file.h"

namespace evaluate {

class RebuiltStream {
 public:
  /// DIR/NAME.hea + .dat and DIR/NAME.edf, as writeRebuilt writes them.
  RebuiltStream(const std::string& dir, const std::string& name, const std::string& units,
                double rateHz);
  /// The next samples: the rebuild (NaN where unrecovered) and the filtered signal.
  void append(std::span<const double> rebuilt, std::span<const double> filtered);
  /// Writes what is left; an error message, empty on success.
  std::string finish();

 private:
  std::string error_;
  record_file::RecordWriter writer_;
};

}  // namespace evaluate
