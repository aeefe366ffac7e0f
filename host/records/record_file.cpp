#include "record_file.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "common.h"

namespace record_file {

using namespace detail;

namespace {

enum class Kind { text, wfdb, edf };

// The format from the name; `path` becomes the WFDB header's for a WFDB record.
Kind kindOf(std::string& path) {
  if (endsWith(path, ".hea")) return Kind::wfdb;
  if (endsWith(path, ".edf") || endsWith(path, ".rec")) return Kind::edf;
  if (isFile(path + ".hea")) {
    path += ".hea";
    return Kind::wfdb;
  }
  // The signal file of a record named like its header.
  if (endsWith(path, ".dat")) {
    std::string header = path.substr(0, path.size() - 4) + ".hea";
    if (isFile(header)) {
      path = header;
      return Kind::wfdb;
    }
  }
  return Kind::text;
}

// Messages quote names and bytes from the file: they leave here as UTF-8.
Result readAs(std::string path, const Options& options, std::vector<double> room) {
  switch (kindOf(path)) {
    case Kind::wfdb:
      return readWfdb(path, options, std::move(room));
    case Kind::edf:
      return readEdf(path, options, std::move(room));
    default:
      return readText(path, options);
  }
}

}  // namespace

Result read(const std::string& path, const Options& options) {
  return read(path, options, {});
}

Result read(const std::string& path, const Options& options, std::vector<double> room) {
  Result result = readAs(path, options, std::move(room));
  result.record.name = toUtf8(path);
  result.error = toUtf8(result.error);
  for (std::string& w : result.warnings) w = toUtf8(w);
  return result;
}

Channels channels(const std::string& given, const Options& options) {
  std::string path = given;
  Channels out;
  switch (kindOf(path)) {
    case Kind::wfdb:
      out = wfdbChannels(path);
      break;
    case Kind::edf:
      out = edfChannels(path);
      break;
    default:
      out = textChannels(path, options);
  }
  out.error = toUtf8(out.error);
  return out;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
bool allFiniteInSingle(std::span<const double> samples) {
  // Four lanes and no branch a sample: the test is a mask, and-ed over the samples.
  using Lanes = double __attribute__((vector_size(32)));
  using Bits = std::int64_t __attribute__((vector_size(32)));
  constexpr double most = std::numeric_limits<float>::max();
  constexpr std::int64_t magnitude = 0x7FFFFFFFFFFFFFFF;
  Bits all = Bits{} - 1;
  std::size_t i = 0;
  for (; i + 4 <= samples.size(); i += 4) {
    Lanes v;
    std::memcpy(&v, samples.data() + i, sizeof v);
    const Lanes size = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & magnitude);
    all &= size <= most;  // false for NaN
  }
  bool fine = (all[0] & all[1] & all[2] & all[3]) != 0;
  for (; i < samples.size(); ++i) fine = fine && std::fabs(samples[i]) <= most;
  return fine;
}

Info info(const std::string& given, const Options& options) {
  std::string path = given;
  const Kind kind = kindOf(path);
  if (kind == Kind::text) return {};
  const Channels found = kind == Kind::wfdb ? wfdbChannels(path) : edfChannels(path);
  if (!found.ok || found.signals.empty()) return {};
  std::vector<std::string> names;
  for (const Signal& s : found.signals) names.push_back(s.name);
  std::string ignored;
  const std::optional<std::size_t> picked = pickChannel(options.channel, names, path, ignored);
  if (!picked) return {};
  return {true, found.signals[*picked]};
}

std::optional<std::size_t> parseTime(std::string_view text, double frequencyHz,
                                     std::string& error) {
  auto bad = [&](std::string_view why) {
    error = fmt::format("\"{}\" {}", toUtf8(text), why);
    return std::nullopt;
  };
  if (!text.empty() && text.front() == 's') {
    long long sample = 0;
    if (!allDigits(text.substr(1)) || !parseInteger(text.substr(1), sample))
      return bad("is not a sample number (sN, N counted from 0)");
    return static_cast<std::size_t>(sample);
  }
  // [[hh:]mm:]ss[.s]: whole hours and minutes, seconds with a fraction.
  double seconds = 0;
  std::size_t parts = 0;
  std::string_view rest = text;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view part = rest.substr(0, colon);
    ++parts;
    bool last = colon == std::string_view::npos;
    double value = 0;
    if (parts > 3 || part.empty() || !(last ? parseDouble(part, value) : allDigits(part)) ||
        part.front() == '-' || part.front() == '+')
      return bad("is not a time [[hh:]mm:]ss[.s] nor a sample number sN");
    if (!last) value = static_cast<double>(std::strtoull(std::string(part).c_str(), nullptr, 10));
    seconds = seconds * 60 + value;
    if (last) break;
    rest = rest.substr(colon + 1);
  }
  if (!(frequencyHz > 0)) return bad("is a time, and the record's sampling rate is unknown");
  double sample = std::round(seconds * frequencyHz);
  if (!(sample < 9e18)) return bad("is beyond any record");
  return static_cast<std::size_t>(sample);
}

}  // namespace record_file
