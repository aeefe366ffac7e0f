// Whole cycles on arbitrary input: intake, filters, decomposition, encoder and reply.
// The first byte picks how the host sends: as the node reads (never more than it can
// take), or at line rate from a fixed moment, whatever the node is doing (overflow).
#include <cstdio>
#include <cstdlib>

#include "node.h"
#include "node_harness.h"
#include "request_model.h"
#include "sim_board.h"
#include "uart.h"

namespace {
constexpr std::size_t maxInput = 20000;
// A few cycles per input: each one costs at least 5.5 s of pauses.
constexpr uint64_t timeLimitNs = 20'000'000'000ULL;
constexpr uint64_t msNs = 1'000'000ULL;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "cycle fault: %s\n", what.c_str());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || size > maxInput) return -1;
  const uint8_t mode = data[0];
  const std::span<const uint8_t> stream(data + 1, size - 1);
  const bool paced = (mode & 1) == 0;

  harness::powerOn();
  sim::setTimeLimit(timeLimitNs);
  if (paced) {
    sim::hostSendWhenRead(stream);
  } else {
    sim::hostSendAt((mode >> 1) * 50 * msNs, stream);
  }
  const sim::RunEnded::Why why = sim::run(nodeMain);
  if (why == sim::RunEnded::Why::halted) fault("the node halted");
  if (why == sim::RunEnded::Why::interruptStorm)
    fault("an interrupt handler never cleared its cause");

  const std::vector<uint8_t> sent = sim::takeTransmitted();
  const harness::ReplyStream replies =
      harness::checkReplies(sent, why == sim::RunEnded::Why::timeLimit);
  if (!replies.ok) fault(replies.fault);
  // Lost bytes end in a resync before the node waits for its next request.
  if (why == sim::RunEnded::Why::inputExhausted && rxBuf.overflow)
    fault("an overflow outlived its resync");

  if (paced && why == sim::RunEnded::Why::inputExhausted) {
    if (rxBuf.overflow) fault("a host that waits for the reader overflowed the ring");
    const RequestModel model(stream.data(), stream.size());
    if (replies.replies.size() != model.wholeRequests) {
      fault(std::to_string(model.wholeRequests) + " requests, " +
            std::to_string(replies.replies.size()) + " replies");
    }
  }
  return 0;
}
