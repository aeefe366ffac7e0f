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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error) {
  // Non-blocking, so that opening a FIFO with no writer returns at once to be refused.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "a directory, not a file"
                                : "not a regular file (a device, FIFO or socket is not read)";
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  identity_ =
      fmt::format("{}:{}:{}:{}.{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  // The inode's change time is never earlier than the last write's.
  changed_ =
      static_cast<double>(st.st_ctim.tv_sec) + 1e-9 * static_cast<double>(st.st_ctim.tv_nsec);
  return true;
}

bool InputFile::readAt(std::uint64_t offset, std::size_t count, char* into) const {
  while (count > 0) {
    ssize_t got = ::pread(fd_, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::optional<std::string> readBytes(const std::string& path, std::uint64_t most,
                                     std::string& error) {
  InputFile file;
  if (!file.open(path, error)) return std::nullopt;
  if (file.size() > most) {
    error =
        fmt::format("{} bytes, more than the {} such a file can sensibly hold", file.size(), most);
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  if (!file.readAt(0, bytes.size(), bytes.data())) {
    error = "cannot read it";
    return std::nullopt;
  }
  return bytes;
}

namespace {

bool isControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = 0;
    std::uint32_t least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xe0) == 0xc0) {
      more = 1;
      least = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      more = 2;
      least = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      more = 3;
      least = 0x10000;
    } else {
      return false;
    }
    std::uint32_t code = c & (0x3fU >> more);
    for (std::size_t k = 1; k <= more; ++k) {
      if (i + k >= s.size()) return false;
      auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = code << 6 | (next & 0x3fU);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

bool decodeText(std::string_view bytes, const std::string& path, std::uint64_t offset,
                std::string& out, std::string& error) {
  bool utf8 = validUtf8(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // Latin-1's own control characters (0x80..0x9F) are no text either.
    if (isControl(c) || (!utf8 && c >= 0x80 && c < 0xa0)) {
      error = fmt::format("{}: byte {} (0x{:02X}) is not text", path, offset + i, c);
      return false;
    }
  }
  out = toUtf8(bytes);
  return true;
}

std::string toUtf8(std::string_view s) {
  if (validUtf8(s)) return std::string(s);
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::optional<Window> window(const Options& options, std::size_t length, const std::string& path,
                             std::string& error) {
  Window w{options.from.value_or(0), options.to.value_or(length)};
  if (w.end > length) {
    error = fmt::format("{}: the window ends at sample {}, past the record's {} samples", path,
                        w.end, length);
    return std::nullopt;
  }
  if (w.first >= w.end) {
    error = fmt::format("{}: the window {}..{} holds no samples (the record has {})", path, w.first,
                        w.end, length);
    return std::nullopt;
  }
  return w;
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

Result finish(Record record, const std::string& path, const std::string& channel,
              bool allowNonfinite, std::vector<std::string> warnings) {
  if (record.samples.empty())
    return failure(fmt::format("{}: no samples in channel {}", path, channel));
  record.missingSamples = 0;
  // Most records: every sample a finite single, known in one quick pass.
  const bool fine = allFiniteInSingle(record.samples);
  record.allFiniteSingles = fine;
  for (std::size_t i = 0; !fine && i < record.samples.size(); ++i) {
    double value = record.samples[i];
    if (std::isnan(value)) {
      ++record.missingSamples;
    } else if (const char* why = signal_file::nonfinite(value); why && !allowNonfinite) {
      return failure(fmt::format("{}: sample {} of channel {} is {} {}", path,
                                 record.firstSample + i, channel, why, nonfiniteHint()));
    }
  }
  Result result;
  result.ok = true;
  result.record = std::move(record);
  result.warnings = std::move(warnings);
  return result;
}

namespace {

// Decimal digits, a point and an exponent only: no "inf", "nan" or hexadecimal, which
// strtod would take but no header writes.
bool plainNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') ++i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

}  // namespace

bool parseDouble(std::string_view token, double& value) {
  if (!plainNumber(token)) return false;
  std::string text(token);
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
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
