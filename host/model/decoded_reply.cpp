#include "decoded_reply.h"

#include <algorithm>
#include <array>

#include "record_writer.h"

namespace model {

namespace {

// out[from, to) = value, eight at a time: a step may store past `to`, never past the
// block, where the runs after it store their own values. Most runs are one or a few
// coefficients long, so one step, no loop of one value at a time.
void fillRun(double* out, int from, int to, double value) {
  constexpr int step = 8;
  int p = from;
  for (; p < to && p + step <= wire::coefficientCount; p += step) std::fill_n(out + p, step, value);
  for (; p < to; ++p) out[p] = value;
}

}  // namespace

bool decodedReply(std::span<const float> runList, wire::Reply& reply) {
  // The count record holds the run list's length, a whole number the reader takes as
  // it is; the checks are checkReply's.
  const std::size_t values = runList.size();
  if (values < 2 || values > static_cast<std::size_t>(wire::maxReplyValues) || values % 2 != 0)
    return false;
  // Every record's value first, in lanes: a record that fails fails the reply whatever
  // comes before it, so the order of the checks changes nothing.
  std::array<double, wire::maxReplyValues> read;
  if (!recordValues(runList, read)) return false;
  reply.values = static_cast<int>(values);
  reply.bytes = wire::replyLength(reply.values);
  reply.runs.resize(values / 2);
  reply.coefficients.resize(wire::coefficientCount);
  double* const at = reply.coefficients.data();
  int covered = 0;
  for (std::size_t k = 0; k < values; k += 2) {
    const double length = read[k + 1];
    // In range first, which also refuses NaN and infinities, so the cast is defined.
    if (!(length >= 1 && length <= wire::coefficientCount - covered)) return false;
    const int whole = static_cast<int>(length);
    if (whole != length) return false;
    reply.runs[k / 2] = {read[k], whole};
    fillRun(at, covered, covered + whole, read[k]);
    covered += whole;
  }
  return covered == wire::coefficientCount;
}

}  // namespace model
