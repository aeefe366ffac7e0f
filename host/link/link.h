// The host's end of the serial line: a serial device (or pty) at 115200 8N1 raw,
// or a TCP socket, with writes paced at the line rate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace serial {

using Clock = std::chrono::steady_clock;

/// A failure a user can act on: no such port, port busy, link closed.
struct LinkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The user asked to stop at once (a second Ctrl-C).
struct Stopped : LinkError {
  using LinkError::LinkError;
};

class Link {
 public:
  /// Opens `port`: a device path, or "tcp:HOST:PORT" / "socket://HOST:PORT". Throws LinkError.
  static std::unique_ptr<Link> open(const std::string& port);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  /// Writes `bytes` no faster than the line would carry them (a pty or a socket
  /// takes them at once, and a node without a UART in between would drop them);
  /// `progress` gets the count written so far.
  /// Bytes that arrive meanwhile go to `arrived` when given (else they stay queued).
  void writePaced(std::span<const uint8_t> bytes,
                  const std::function<void(std::size_t)>& progress = {},
                  const std::function<void(std::span<const uint8_t>)>& arrived = {});
  /// What has arrived and not been read, without waiting (the tap sees it).
  std::vector<uint8_t> readPending();
  /// Reads what has arrived, waiting for something until `deadline`; returns the
  /// count read, 0 once the deadline has passed. Throws LinkError when the peer closes.
  std::size_t readSome(std::span<uint8_t> into, Clock::time_point deadline);

  /// Drops what has arrived and not been read, as a fresh open does: on a link kept open
  /// between runs, the late bytes of an earlier exchange are not the next reply.
  void dropInput();

  const std::string& name() const { return name_; }
  /// The open descriptor, for a caller that waits on it beside others (monitor).
  int descriptor() const { return fd_; }

  /// Sees every chunk written (`toNode`) and read, as it crosses.
  using Tap = std::function<void(bool toNode, std::span<const uint8_t> bytes)>;
  void setTap(Tap tap) { tap_ = std::move(tap); }

  /// Asked between bytes and while waiting; when it says so, the link throws Stopped.
  void setStopCheck(std::function<bool()> check) { stop_ = std::move(check); }
  /// Throws Stopped when the stop check says so.
  void checkStop() const;

 private:
  Link(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_;
  std::shared_ptr<void> lock_;  // the port's lock file or bridge lock, released with the link
  std::string name_;
  Tap tap_;
  std::function<bool()> stop_;
};

/// The TCP address in `port` ("tcp:HOST:PORT" or "socket://HOST:PORT"), or "" for a device.
std::string tcpAddress(const std::string& port);

}  // namespace serial
