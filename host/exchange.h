// One request and its reply over a link, timed the way the node needs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link.h"
#include "wire.h"

namespace exchange {

using serial::Clock;

/// From the end of a reply until the node reads again: "END", 500 ms of "WAITING",
/// and room for the last ring-full of the reply still leaving it.
constexpr double nodeBusyAfterReply = wire::busyAfterReplySeconds + 0.1;

/// From the end of a reply until a node that lost bytes reads again: it finds the loss
/// when it starts reading, drops all until the line has been quiet, shows "WAITING".
constexpr double nodeResyncAfterReply =
    nodeBusyAfterReply + wire::overflowQuietSeconds + wire::intakeDelaySeconds;

Clock::duration seconds(double s);

/// One progress line on a terminal (when `shown`), redrawn at most ten times a second.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  void update(std::size_t sent, std::size_t toSend, std::size_t received, std::size_t expected,
              bool final = false);
  /// The countdown while a request is held back.
  void holding(double secondsLeft);
  void done();
  bool shown() const { return shown_; }
  /// Put in front of every line drawn, e.g. which of several exchanges this is.
  void setLabel(std::string label) { label_ = std::move(label); }

 private:
  bool shown_;
  bool drawn_ = false;
  Clock::time_point last_{};
  std::string label_;
};

struct SendTimes {
  Clock::time_point firstByte{};
  Clock::time_point lastByte{};
  double heldSeconds = 0;
};

struct Hold {
  Clock::time_point until;
  /// Hold every byte: a node recovering from lost bytes drops whatever comes early.
  bool everything = false;
};

/// Sends the request at the line rate; with `hold`, all but the first ring-full
/// (what the node holds while it is not reading), or all of it, wait until then.
/// `firstByte` is called just before the first byte goes out.
SendTimes sendRequest(serial::Link& link, const std::vector<uint8_t>& request,
                      std::optional<Hold> hold, Progress& progress,
                      const std::function<void()>& firstByte = {});

enum class ReadOutcome { complete, timedOut, badCounts };

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::timedOut;
  std::vector<uint8_t> bytes;
  std::size_t expected = 0;         ///< reply length the count records announce (0: unknown)
  wire::Fault fault;                ///< for badCounts
  Clock::time_point firstByteAt{};  ///< arrival of the first byte of the reply
  Clock::time_point lastByteAt{};   ///< arrival of the last byte of the reply
};

/// Reads one reply. Without `timeout` (seconds) the wait allows for the request
/// still being taken in, the node's pause before intake, its processing, the reply
/// on the line with its pauses, and a margin.
ReadResult readReply(serial::Link& link, std::size_t requestBytes, std::optional<double> timeout,
                     Progress& progress);

}  // namespace exchange
