// What the record readers share: messages, channel choice, number parsing, file access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_file.h"

namespace record_file::detail {

std::string lower(std::string s);
bool endsWith(const std::string& s, std::string_view suffix);
std::string_view trim(std::string_view s);
bool isFile(const std::string& path);
bool allDigits(std::string_view s);
Result failure(std::string message);

/// A regular file opened for reading at offsets. A FIFO, a device or a directory is
/// refused at open, before it can block or stream without end.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  /// False and a message (without the path) when it cannot be read.
  bool open(const std::string& path, std::string& error);
  std::uint64_t size() const { return size_; }
  /// Which file this is and which version of it (device, inode, size, change time), so
  /// what was read of it can be kept and trusted until the file changes.
  const std::string& identity() const { return identity_; }
  /// When it was last written or its inode changed, in seconds since the epoch.
  double changed() const { return changed_; }
  /// Exactly `count` bytes from `offset`, or false.
  bool readAt(std::uint64_t offset, std::size_t count, char* into) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string identity_;
  double changed_ = 0;
};

/// The whole of a regular file of at most `most` bytes; empty and `error` set otherwise.
std::optional<std::string> readBytes(const std::string& path, std::uint64_t most,
                                     std::string& error);

/// Header text as UTF-8: kept when it is valid UTF-8, else read as Latin-1 (the byte 0xB0
/// is the degree sign). A control character is no text: false, and `error` names the
/// file and the byte's offset (`offset` is the text's own in the file).
bool decodeText(std::string_view bytes, const std::string& path, std::uint64_t offset,
                std::string& out, std::string& error);

/// The part of a record of `length` samples the options ask for: [first, end).
struct Window {
  std::size_t first = 0;
  std::size_t end = 0;
};
std::optional<Window> window(const Options& options, std::size_t length, const std::string& path,
                             std::string& error);

/// How messages name the channel of index `index`: 2 "V5", or 2 alone.
std::string channelLabel(std::size_t index, const std::string& name);
/// The index of the channel `wanted` names: a number from 1, or a name; empty is the first.
std::optional<std::size_t> pickChannel(const std::string& wanted,
                                       const std::vector<std::string>& names,
                                       const std::string& path, std::string& error);
std::string nonfiniteHint();
/// Counts the missing (NaN) samples; the first infinite one (unless allowed) names the
/// failure, by its sample number in the file; no samples at all is one too.
Result finish(Record record, const std::string& path, const std::string& channel,
              bool allowNonfinite, std::vector<std::string> warnings = {});

bool parseDouble(std::string_view token, double& value);
bool parseInteger(std::string_view token, long long& value);
/// Up to `most` blank-separated words of `line`; `rest` is what follows them, trimmed.
std::vector<std::string_view> words(std::string_view line, std::size_t most,
                                    std::string_view& rest);

Result readText(const std::string& path, const Options& options);
Result readWfdb(const std::string& headerPath, const Options& options,
                std::vector<double> room = {});
Result readEdf(const std::string& path, const Options& options, std::vector<double> room = {});
Channels textChannels(const std::string& path, const Options& options);
Channels wfdbChannels(const std::string& headerPath);
Channels edfChannels(const std::string& path);

/// `s` as UTF-8 whatever it holds: kept when valid, else its bytes read as Latin-1. For
/// messages, which may quote a file's bytes.
std::string toUtf8(std::string_view s);

}  // namespace record_file::detail
