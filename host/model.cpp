#include "model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "node.h"
#include "sim_board.h"
#include "wire.h"

namespace model {
namespace {

// Longest virtual time one cycle can take besides its request: the wait before
// intake, the longest reply on the line with all its pauses, "END".
constexpr double cycleSeconds =
    wire::intakeDelaySeconds + wire::replyLength(wire::maxReplyValues) * wire::byteSeconds +
    static_cast<double>(wire::pauseAfterRecord.size()) * wire::replyPauseSeconds + wire::endSeconds;
constexpr double startSeconds = wire::lampTestSeconds + wire::intakeDelaySeconds;

// An upper bound of the virtual time the node needs for `bytes`, split into requests
// as the node splits them: a guard against a run that never ends, far enough out
// that it never cuts a reply short.
uint64_t virtualTimeBound(std::span<const uint8_t> bytes) {
  std::size_t pos = 0;
  std::size_t requests = 0;
  while (pos + wire::countFieldLength <= bytes.size()) {
    char count[wire::countFieldLength + 1] = {};
    std::memcpy(count, bytes.data() + pos, wire::countFieldLength);
    const int samples = std::max(0, std::atoi(count));
    pos += wire::requestLength(static_cast<std::size_t>(samples));
    ++requests;
  }
  const double seconds = startSeconds + static_cast<double>(requests + 1) * cycleSeconds +
                         static_cast<double>(bytes.size()) * wire::byteSeconds;
  return static_cast<uint64_t>(seconds * 1e9);
}

}  // namespace

Result run(std::span<const uint8_t> requests) {
  sim::reset();
  sim::setTimeLimit(virtualTimeBound(requests));
  sim::hostSendWhenRead(requests);
  const sim::RunEnded::Why why = sim::run(nodeMain);

  Result result;
  result.replies = sim::takeTransmitted();
  const auto& log = sim::displayLog();
  const sim::DisplayEvent* last = log.empty() ? nullptr : &log.back();
  const bool waiting =
      last && last->kind == sim::DisplayEvent::Kind::write && last->text == textWaiting;
  const bool outOfInput = why == sim::RunEnded::Why::inputExhausted;
  if (outOfInput && waiting && last->bytesDeliveredBefore == sim::bytesDelivered()) {
    result.clean = true;
  } else if (outOfInput && waiting) {
    result.problem = fmt::format("input ended inside a request: {} bytes of it arrived",
                                 sim::bytesDelivered() - last->bytesDeliveredBefore);
  } else if (why == sim::RunEnded::Why::halted) {
    result.problem = fmt::format("the node stopped itself, showing \"{}\"", sim::displayText());
  } else {
    result.problem = fmt::format(
        "the node's run ended before it was waiting for a request again, showing \"{}\"",
        sim::displayText());
  }
  return result;
}

}  // namespace model
