#include "node_harness.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "power_on.h"
#include "sim_board.h"
#include "timebase.h"
#include "uart.h"
#include "wire.h"
#include "work_arrays.h"

namespace harness {

namespace {
constexpr std::size_t recordBytes = wire::recordLength;
}  // namespace

void powerOn() {
  sim::reset();
  nodePowerOnReset();
}

ReplyStream checkReplies(std::span<const uint8_t> bytes, bool allowTail) {
  ReplyStream out;
  auto fail = [&](std::size_t at, const std::string& what) {
    out.ok = false;
    out.fault = "at byte " + std::to_string(at) + ": " + what;
    return out;
  };
  for (std::size_t i = 0; i < bytes.size(); i++) {
    if (bytes[i] == 0) return fail(i, "NUL byte");
  }

  // Each reply is checked by the host tool's own reader, so the two cannot drift apart.
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::span<const uint8_t> rest = bytes.subspan(pos);
    if (rest.size() < 2 * recordBytes) {
      if (allowTail) break;
      return fail(pos, "count records cut short");
    }
    const wire::CountCheck counts = wire::checkCounts(rest);
    if (!counts.ok) return fail(pos, counts.fault.message);
    const std::size_t length = wire::replyLength(counts.values);
    if (rest.size() < length) {
      if (allowTail) break;
      return fail(pos, "reply cut short");
    }
    const wire::ReplyCheck reply = wire::checkReply(rest.first(length));
    if (!reply.ok) return fail(pos + reply.fault.offset, reply.fault.message);
    out.replies.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
    pos += length;
  }
  out.tailBytes = bytes.size() - pos;
  return out;
}

}  // namespace harness
