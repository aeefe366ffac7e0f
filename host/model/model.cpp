#include "model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "chain.h"
#include "field_value.h"
#include "node.h"
#include "power_on.h"
#include "protocol.h"
#include "record_writer.h"
#include "sim_board.h"
#include "stages.h"
#include "wire.h"
#include "workspace.h"

namespace model {
namespace {

// Longest virtual time one cycle can take besides its request: the wait before
// intake, the longest reply on the line with all its pauses, "END".
constexpr double cycleSeconds =
    wire::intakeDelaySeconds + wire::replyLength(wire::maxReplyValues) * wire::byteSeconds +
    static_cast<double>(wire::pauseAfterRecord.size()) * wire::replyPauseSeconds + wire::endSeconds;
constexpr double startSeconds = wire::lampTestSeconds + wire::intakeDelaySeconds;
// A byte that waits for the reader starts on the line when the node next waits for data,
// and a tick in between starts it again: each one takes at most two byte times.
constexpr double secondsPerRequestByte = 2 * wire::byteSeconds;

// The samples a request whose count field starts at `p` announces, and its length.
std::size_t requestLength(const uint8_t* p) {
  const int samples = std::max(0, requestSampleCount(p));
  return wire::requestLength(static_cast<std::size_t>(samples));
}

// An upper bound of the virtual time the node needs for `bytes`, split into requests
// as the node splits them: a guard against a run that never ends, far enough out
// that it never cuts a reply short.
uint64_t virtualTimeBound(std::span<const uint8_t> bytes) {
  std::size_t pos = 0;
  std::size_t requests = 0;
  while (pos + wire::countFieldLength <= bytes.size()) {
    pos += requestLength(bytes.data() + pos);
    ++requests;
  }
  const double seconds = startSeconds + static_cast<double>(requests + 1) * cycleSeconds +
                         static_cast<double>(bytes.size()) * secondsPerRequestByte;
  return static_cast<uint64_t>(seconds * 1e9);
}

// One whole request at `p`: its samples into InputData, the cycle's processing, the
// reply records as the node writes them, appended to `out`.
template <class Bytes>
void answerRequest(Workspace& w, const uint8_t* p, Bytes& out) {
  const int stored = std::min(requestSampleCount(p), maxRequestSamples);
  if (stored > 0) fieldValues(p + countFieldLength, stored, w.samples);
  stage::filter(w);
  const int values = chain::compress(w);
  const RunListView runs = w.runs();

  // Each record is written in place: its text may run past its recordLength bytes into
  // the next record's, which the next record then overwrites, and into the spare bytes
  // at the end, cut off afterwards.
  const auto records = static_cast<std::size_t>(replyRecordCount(values));
  constexpr std::size_t spare = recordBufferLength - recordLength;
  const std::size_t at = out.size();
  out.resize(at + records * recordLength + spare);
  auto* const text = reinterpret_cast<char*>(out.data() + at);
  // The two count records by the node's own writer, the values by the host's.
  const std::size_t counts = std::min<std::size_t>(records, 2);
  for (std::size_t r = 0; r < counts; ++r) {
    stage::replyRecord(text + r * recordLength, runs, values, static_cast<int>(r));
  }
  // The run list's values lie in two arrays: the first one's part, then the overflow's.
  const std::size_t listed = records - counts;
  const std::size_t inFirst = std::min<std::size_t>(listed, runs.first.size());
  writeRecords(runs.first.first(inFirst), text + counts * recordLength);
  writeRecords(runs.overflow.first(listed - inFirst), text + (counts + inFirst) * recordLength);
  out.resize(at + records * recordLength);
}

}  // namespace

std::string unfinishedRequest(std::size_t arrived) {
  return fmt::format("input ended inside a request: {} bytes of it arrived", arrived);
}

Node::Node() : workspace_(std::make_unique<Workspace>()) {}
Node::~Node() = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;

template <class Bytes>
void Node::answer(std::span<const uint8_t> bytes, Bytes& out, std::vector<std::size_t>* ends) {
  auto answered = [&] {
    if (ends != nullptr) ends->push_back(out.size());
  };

  // First the request begun by an earlier call: its count field, then the rest.
  std::size_t used = 0;
  auto topUp = [&](std::size_t want) {
    const std::size_t n = std::min(want - std::min(want, partial_.size()), bytes.size() - used);
    partial_.insert(partial_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                    bytes.begin() + static_cast<std::ptrdiff_t>(used + n));
    used += n;
    return partial_.size() >= want;
  };
  if (!partial_.empty() && topUp(countFieldLength) && topUp(requestLength(partial_.data()))) {
    answerRequest(*workspace_, partial_.data(), out);
    answered();
    partial_.clear();
  }

  // Then every whole request straight from the caller's bytes.
  if (partial_.empty()) {
    while (bytes.size() - used >= countFieldLength) {
      const std::size_t length = requestLength(bytes.data() + used);
      if (bytes.size() - used < length) break;
      answerRequest(*workspace_, bytes.data() + used, out);
      answered();
      used += length;
    }
    partial_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
  }
}

std::vector<std::vector<uint8_t>> Node::feed(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  std::vector<std::size_t> ends;
  answer(bytes, out, &ends);
  std::vector<std::vector<uint8_t>> replies;
  replies.reserve(ends.size());
  std::size_t begin = 0;
  for (const std::size_t end : ends) {
    replies.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(begin),
                         out.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return replies;
}

void Node::feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& replies) {
  answer(bytes, replies, nullptr);
}

void Node::feed(std::span<const uint8_t> bytes, ReplyBytes& replies) {
  answer(bytes, replies, nullptr);
}

Result run(std::span<const uint8_t> requests) {
  Node node;
  Result result;
  // A full block's reply is about as long as its request: one allocation in most runs.
  result.replies.reserve(requests.size() + requests.size() / 4);
  node.feed(requests, result.replies);
  result.clean = node.pendingBytes() == 0;
  if (!result.clean) result.problem = unfinishedRequest(node.pendingBytes());
  return result;
}

Result runSimulated(std::span<const uint8_t> requests) {
  sim::reset();
  nodePowerOnReset();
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
    result.problem = unfinishedRequest(sim::bytesDelivered() - last->bytesDeliveredBefore);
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
