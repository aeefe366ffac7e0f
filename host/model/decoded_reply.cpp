#include "decoded_reply.h"

#include <algorithm>
#include <cmath>

#include "record_writer.h"

namespace model {

bool decodedReply(std::span<const float> runList, wire::Reply& reply) {
  // The count record holds the run list's length, a whole number the reader takes as
  // it is; the checks are checkReply's, in its order.
  const std::size_t values = runList.size();
  if (values < 2 || values > static_cast<std::size_t>(wire::maxReplyValues) || values % 2 != 0)
    return false;
  reply.values = static_cast<int>(values);
  reply.bytes = wire::replyLength(reply.values);
  reply.runs.clear();
  reply.runs.reserve(values / 2);
  int covered = 0;
  for (std::size_t k = 0; k < values; k += 2) {
    double value = 0;
    double length = 0;
    if (!recordValue(runList[k], value) || !recordValue(runList[k + 1], length)) return false;
    if (!(std::isfinite(length) && length == std::floor(length) && length >= 1 &&
          length <= wire::coefficientCount - covered))
      return false;
    reply.runs.push_back({value, static_cast<int>(length)});
    covered += static_cast<int>(length);
  }
  if (covered != wire::coefficientCount) return false;
  reply.coefficients.resize(wire::coefficientCount);
  auto at = reply.coefficients.begin();
  for (const wire::Run& run : reply.runs) at = std::fill_n(at, run.length, run.value);
  return true;
}

}  // namespace model
