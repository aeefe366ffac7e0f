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

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result failure(std::string message) {
  Result result;
  result.error = std::move(message);
  return result;
}

std::optional<std::string> readBytes(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// How messages name the channel of index `index`: 2 "V5", or 2 alone.
std::string channelLabel(std::size_t index, const std::string& name) {
  return name.empty() ? fmt::format("{}", index + 1) : fmt::format("{} \"{}\"", index + 1, name);
}

// "1 \"MLII\", 2 \"V5\"": what a user can give as the channel.
namespace {

std::string channelList(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i].empty() ? fmt::format("{} (unnamed)", i + 1) : channelLabel(i, names[i]);
  }
  return out;
}

}  // namespace

// The index of the channel `wanted` names: a number from 1, or a name; empty is the first.
std::optional<std::size_t> pickChannel(const std::string& wanted,
                                       const std::vector<std::string>& names,
                                       const std::string& path, std::string& error) {
  if (names.empty()) {
    error = fmt::format("{}: the record has no signals", path);
    return std::nullopt;
  }
  if (wanted.empty()) return 0;
  if (allDigits(wanted)) {
    std::size_t number = std::strtoull(wanted.c_str(), nullptr, 10);
    if (number >= 1 && number <= names.size()) return number - 1;
    error = fmt::format("{}: no channel {} (channels count from 1): the record has {}", path,
                        wanted, channelList(names));
    return std::nullopt;
  }
  auto found = std::find(names.begin(), names.end(), wanted);
  if (found == names.end()) {
    error = fmt::format("{}: no channel named \"{}\": the record has {}", path, wanted,
                        channelList(names));
    return std::nullopt;
  }
  // Two signals of one name (two leads both called "ECG") leave the choice to the number.
  if (std::find(found + 1, names.end(), wanted) != names.end()) {
    error = fmt::format("{}: more than one channel is named \"{}\": give its number ({})", path,
                        wanted, channelList(names));
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - names.begin());
}

std::string nonfiniteHint() {
  return "(--allow-nonfinite takes it)";
}

// The first sample the node cannot hold names the failure; none at all is one too.
Result finish(Record record, const std::string& path, const std::string& channel,
              bool allowNonfinite) {
  if (record.samples.empty())
    return failure(fmt::format("{}: no samples in channel {}", path, channel));
  if (!allowNonfinite) {
    for (std::size_t i = 0; i < record.samples.size(); ++i) {
      if (const char* why = signal_file::nonfinite(record.samples[i]))
        return failure(fmt::format("{}: sample {} of channel {} is {} {}", path, i + 1, channel,
                                   why, nonfiniteHint()));
    }
  }
  Result result;
  result.ok = true;
  result.record = std::move(record);
  return result;
}

bool parseDouble(std::string_view token, double& value) {
  std::string text(token);
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
}

bool parseInteger(std::string_view token, long long& value) {
  std::string text(token);
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
}

std::vector<std::string_view> words(std::string_view line, std::size_t most,
                                    std::string_view& rest) {
  std::vector<std::string_view> out;
  const char* blanks = " \t\r";
  std::size_t pos = 0;
  while (out.size() < most) {
    std::size_t start = line.find_first_not_of(blanks, pos);
    if (start == std::string_view::npos) {
      pos = line.size();
      break;
    }
    std::size_t end = std::min(line.find_first_of(blanks, start), line.size());
    out.push_back(line.substr(start, end - start));
    pos = end;
  }
  rest = trim(line.substr(pos));
  return out;
}

}  // namespace record_file::detail
