// What crossed the line, for a person looking for what went wrong: a log file with
// a timestamp per chunk, and a hex dump on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "link.h"

namespace trace {

class Trace {
 public:
  /// `logPath` "" for no log; throws serial::LinkError when it cannot be written.
  Trace(const std::string& logPath, bool hex);
  /// One chunk: `toNode` for what the host wrote.
  void record(bool toNode, std::span<const uint8_t> bytes);
  bool active() const { return log_ != nullptr || hex_; }

 private:
  std::unique_ptr<FILE, int (*)(FILE*)> log_{nullptr, &std::fclose};
  bool hex_;
  serial::Clock::time_point start_;
};

/// `bytes` with C escapes for everything but printable ASCII, between quotes.
std::string escaped(std::span<const uint8_t> bytes);

/// Hex lines of 16 bytes: offset, the bytes, and the printable ones.
std::string hexLines(std::span<const uint8_t> bytes, const char* prefix);

}  // namespace trace
