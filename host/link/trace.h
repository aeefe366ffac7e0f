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
  /// `wallClock` stamps lines with the time of day (UTC) instead of seconds since the start.
  Trace(const std::string& logPath, bool hex, bool wallClock = false);
  ~Trace() { flush(); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  /// One chunk: `toNode` for what the host wrote. A paced write is a byte or two at a
  /// time, so chunks of one direction gather into a line of up to 64 bytes while they
  /// follow each other within 50 ms; the line keeps its first byte's time.
  void record(bool toNode, std::span<const uint8_t> bytes);
  /// Writes out the line being gathered.
  void flush();
  /// A remark between the lines ("# ..." in the log, and on the hex trace).
  void note(const std::string& text);
  bool active() const { return log_ != nullptr || hex_; }

 private:
  std::unique_ptr<FILE, int (*)(FILE*)> log_{nullptr, &std::fclose};
  bool hex_;
  bool wallClock_;
  std::string stamp(serial::Clock::time_point at) const;
  serial::Clock::time_point start_;
  std::string pending_;
  bool pendingToNode_ = false;
  serial::Clock::time_point pendingFirst_{};
  serial::Clock::time_point pendingLast_{};
  std::size_t offset_[2] = {0, 0};  // bytes so far from the node, to the node
};

/// `bytes` with C escapes for everything but printable ASCII, between quotes.
std::string escaped(std::span<const uint8_t> bytes);

/// Hex lines of 16 bytes: offset (from `offset`), the bytes, and the printable ones.
std::string hexLines(std::span<const uint8_t> bytes, const char* prefix, std::size_t offset = 0);

}  // namespace trace
