// One request and its reply over a link, timed the way the node needs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "link.h"
#include "wire.h"

namespace exchange {

using serial::Clock;

/// From the end of a reply until the node reads again: 5 s of "END", 500 ms of
/// "WAITING", and room for the last ring-full of the reply still leaving it.
constexpr double nodeBusyAfterReply = 5.6;

Clock::duration seconds(double s);

/// One progress line on a terminal (when `shown`), redrawn at most ten times a second.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  void update(std::size_t sent, std::size_t toSend, std::size_t received, std::size_t expected,
              bool final = false);
  void done();

 private:
  bool shown_;
  Clock::time_point last_{};
};

/// Sends the request at the line rate; with `holdUntil`, all but the first 256 bytes
/// (what the node's receive ring holds while it is not reading) wait until then.
void sendRequest(serial::Link& link, const std::vector<uint8_t>& request,
                 std::optional<Clock::time_point> holdUntil, Progress& progress);

enum class ReadOutcome { complete, timedOut, badCounts };

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::timedOut;
  std::vector<uint8_t> bytes;
  std::size_t expected = 0;        ///< reply length the count records announce (0: unknown)
  wire::Fault fault;               ///< for badCounts
  Clock::time_point lastByteAt{};  ///< arrival of the last byte of the reply
};

/// Reads one reply. Without `timeout` (seconds) the wait allows for the request
/// still being taken in, the node's pause before intake, its processing, the reply
/// on the line with its pauses, and a margin.
ReadResult readReply(serial::Link& link, std::size_t requestBytes, std::optional<double> timeout,
                     Progress& progress);

}  // namespace exchange
