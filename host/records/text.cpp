#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "common.h"

namespace record_file::detail {

namespace {

// A text record is parsed whole; one this large is not a recording but a mistake.
constexpr std::uint64_t mostTextBytes = std::uint64_t{4} << 30;
constexpr double mostRateHz = 1e9;

}  // namespace

Result readText(const std::string& path, const Options& options) {
  signal_file::Options text = options.text;
  text.maxSamples = std::numeric_limits<std::size_t>::max();
  text.allowNonfinite = text.allowNonfinite || options.allowNonfinite;
  text.missingIsNan = true;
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
  Record record;
  if (options.rateHz) {
    if (!(*options.rateHz > 0) || *options.rateHz > mostRateHz)
      return failure(fmt::format("{}: the sampling rate {} is not a number of Hz in 0..{:g}", path,
                                 *options.rateHz, mostRateHz));
    record.frequencyHz = *options.rateHz;
  }
  if (options.bits) {
    if (*options.bits < 1 || *options.bits > 64)
      return failure(fmt::format("{}: {} bits a sample is not in 1..64", path, *options.bits));
    record.bitsPerSample = *options.bits;
  }
  std::string why;
  std::optional<std::string> bytes = readBytes(path, mostTextBytes, why);
  if (!bytes) return failure(fmt::format("{}: cannot open: {}", path, why));
  signal_file::Result parsed = signal_file::parse(*bytes, path, text);
  if (!parsed.ok) return failure(parsed.error);
  std::optional<Window> w = window(options, parsed.samples.size(), path, why);
  if (!w) return failure(why);
  record.samples.assign(parsed.samples.begin() + static_cast<std::ptrdiff_t>(w->first),
                        parsed.samples.begin() + static_cast<std::ptrdiff_t>(w->end));
  record.firstSample = w->first;
  record.channelName = text.columnName;
  record.format = text.column != 0 || !text.columnName.empty() ? "csv" : "text";
  std::string label = record.channelName.empty()
                          ? (text.column ? fmt::format("{}", text.column) : std::string("1"))
                          : fmt::format("\"{}\"", record.channelName);
  return finish(std::move(record), path, label, options.allowNonfinite);
}

Channels textChannels(const std::string& path, const Options& options) {
  Channels out;
  Result read = readText(path, options);
  if (!read.ok) {
    out.error = read.error;
    return out;
  }
  const Record& r = read.record;
  out.signals.push_back({r.channelName, r.units, r.frequencyHz, r.bitsPerSample, r.samples.size()});
  out.ok = true;
  return out;
}

}  // namespace record_file::detail
