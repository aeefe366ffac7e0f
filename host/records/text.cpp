#include "common.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace record_file::detail {

namespace fs = std::filesystem;

Result readText(const std::string& path, const Options& options) {
  signal_file::Options text = options.text;
  text.maxSamples = std::numeric_limits<std::size_t>::max();
  text.allowNonfinite = text.allowNonfinite || options.allowNonfinite;
  if (!options.channel.empty()) {
    if (text.column != 0 || !text.columnName.empty())
      return failure(fmt::format("{}: the channel \"{}\" and a CSV column are both given: give one",
                                 path, options.channel));
    if (allDigits(options.channel)) {
      long long column = std::strtoll(options.channel.c_str(), nullptr, 10);
      text.column = static_cast<int>(std::min<long long>(column, std::numeric_limits<int>::max()));
      if (text.column < 1)
        return failure(
            fmt::format("{}: no channel {}: columns count from 1", path, options.channel));
    } else {
      text.columnName = options.channel;
    }
  }
  signal_file::Result parsed = signal_file::read(path, text);
  if (!parsed.ok) return failure(parsed.error);
  Result result;
  result.ok = true;
  result.record.samples = std::move(parsed.samples);
  result.record.channelName = text.columnName;
  result.record.format = text.column != 0 || !text.columnName.empty() ? "csv" : "text";
  return result;
}

}  // namespace record_file::detail
