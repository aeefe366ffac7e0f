// One request and its reply over a link, timed the way the node needs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link.h"
#include "wire.h"

namespace exchange {

using serial::Clock;

/// Slack for this machine: a loaded host wakes late, and an emulated node's pauses stretch
/// on a loaded machine (an END of 5 s was seen taking 5.27 s at load 40 on 15 cores).
constexpr double schedulingAllowance = 1.0;

/// A node time as long as the slowest clock the node may have makes it.
constexpr double slowest(double s) {
  return s * (1 + wire::clockTolerance);
}
/// ... and as short as the fastest makes it.
constexpr double fastest(double s) {
  return s * (1 - wire::clockTolerance);
}

/// From the end of a reply until the node surely reads again: "END" and 500 ms of
/// "WAITING" on a slow clock, and the allowance.
constexpr double nodeBusyAfterReply = slowest(wire::busyAfterReplySeconds) + schedulingAllowance;

/// From the end of a reply until a node that lost bytes surely reads again: it finds the
/// loss when it starts reading, drops all until the line has been quiet, shows "WAITING".
constexpr double nodeResyncAfterReply =
    slowest(wire::busyAfterReplySeconds + wire::overflowQuietSeconds + wire::intakeDelaySeconds) +
    schedulingAllowance;

/// From the last byte of a request the node did not get whole (cut short, or lost) until
/// it surely reads afresh: its request time-out, the resync and the pause before intake.
constexpr double nodeResyncAfterCut =
    slowest(wire::requestTimeoutSeconds + wire::overflowQuietSeconds + wire::intakeDelaySeconds) +
    schedulingAllowance;

/// Bytes that may go before the node reads: half its ring, so that a noise byte or two on
/// the line cannot overflow it.
constexpr std::size_t earlyBytes = wire::receiveRingBytes / 2;

/// The early bytes go at most this long before the hold ends: well inside the node's
/// request time-out, should it count the quiet from their arrival.
constexpr double earlyLead = fastest(wire::requestTimeoutSeconds) / 2;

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
  std::size_t staleBefore = 0;  ///< stale bytes dropped before the first byte
  std::size_t staleDuring = 0;  ///< stale bytes that came while the request went out
};

struct Hold {
  Clock::time_point until;
  /// Hold every byte: a node recovering from lost bytes drops whatever comes early.
  bool everything = false;
  /// A stale byte seen while holding means the node was still answering: the hold then
  /// lasts this long after the last of them.
  double afterStale = nodeBusyAfterReply;
};

/// Bytes that arrived when no reply of this request can be coming: `during` once its first
/// byte has gone out.
using StaleBytes = std::function<void(std::span<const uint8_t> bytes, bool during)>;

/// Sends the request at the line rate. Whatever the port holds before the first byte,
/// and whatever arrives until the last, is stale: it goes to `stale` and is dropped, and
/// while holding it lengthens the hold. With `hold`, at most earlyBytes go early
/// (earlyLead before the hold ends), or none; without one, a stale byte makes one.
/// `firstByte` is called just before the first byte goes out, with when the last will.
SendTimes sendRequest(serial::Link& link, const std::vector<uint8_t>& request,
                      std::optional<Hold> hold, Progress& progress, const StaleBytes& stale,
                      const std::function<void(Clock::time_point lastByte)>& firstByte = {});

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
