#include "exchange.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <thread>

namespace exchange {
namespace {

constexpr double processingAllowance = 2.0;
constexpr double timeoutMargin = 2.0;

}  // namespace

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void Progress::update(std::size_t sent, std::size_t toSend, std::size_t received,
                      std::size_t expected, bool final) {
  if (!shown_) return;
  auto now = Clock::now();
  if (now - last_ < std::chrono::milliseconds(100) && !final) return;
  last_ = now;
  std::string of = expected ? fmt::format("{}", expected / wire::recordLength) : "?";
  fmt::print(stderr, "\r{}  sent {}/{} bytes, received {}/{} records        ", label_, sent, toSend,
             received / wire::recordLength, of);
  drawn_ = true;
}

void Progress::holding(double secondsLeft) {
  if (!shown_) return;
  fmt::print(stderr, "\r{}  holding the request until the node reads: {:.1f} s   ", label_,
             secondsLeft);
  drawn_ = true;
}

void Progress::done() {
  if (shown_ && drawn_) fmt::print(stderr, "\n");
  drawn_ = false;
}

SendTimes sendRequest(serial::Link& link, const std::vector<uint8_t>& request,
                      std::optional<Hold> hold, Progress& progress,
                      const std::function<void()>& firstByte) {
  SendTimes times;
  std::span<const uint8_t> all(request);
  std::size_t early = !hold              ? all.size()
                      : hold->everything ? 0
                                         : std::min(all.size(), wire::receiveRingBytes);
  std::optional<Clock::time_point> holdUntil;
  if (hold) holdUntil = hold->until;
  auto show = [&](std::size_t base) {
    return [&progress, &all, base](std::size_t n) {
      progress.update(base + n, all.size(), 0, 0, base + n == all.size());
    };
  };
  times.firstByte = Clock::now();
  if (early > 0 && firstByte) firstByte();
  link.writePaced(all.first(early), show(0));
  if (early < all.size()) {
    const auto heldFrom = Clock::now();
    for (auto now = heldFrom; now < *holdUntil; now = Clock::now()) {
      link.checkStop();
      progress.holding(std::chrono::duration<double>(*holdUntil - now).count());
      std::this_thread::sleep_until(std::min(*holdUntil, now + std::chrono::milliseconds(100)));
    }
    times.heldSeconds = std::chrono::duration<double>(Clock::now() - heldFrom).count();
    if (early == 0) {
      times.firstByte = Clock::now();
      if (firstByte) firstByte();
    }
    link.writePaced(all.subspan(early), show(early));
  }
  times.lastByte = Clock::now();
  return times;
}

ReadResult readReply(serial::Link& link, std::size_t requestBytes, std::optional<double> timeout,
                     Progress& progress) {
  ReadResult result;
  const std::size_t sent = requestBytes;
  const auto start = Clock::now();
  std::optional<Clock::time_point> fixedDeadline;
  if (timeout) fixedDeadline = start + seconds(*timeout);
  auto deadline = fixedDeadline.value_or(
      start + seconds(wire::intakeDelaySeconds + processingAllowance + timeoutMargin +
                      static_cast<double>(requestBytes) * wire::byteSeconds +
                      2 * wire::recordLength * wire::byteSeconds));
  uint8_t buffer[4096];
  std::size_t want = 2 * wire::recordLength;  // the count records first: they give the length
  bool countsKnown = false;
  while (result.bytes.size() < want) {
    std::size_t n = link.readSome(
        std::span(buffer).first(std::min(sizeof buffer, want - result.bytes.size())), deadline);
    if (n == 0) return result;
    if (result.bytes.empty()) result.firstByteAt = Clock::now();
    result.bytes.insert(result.bytes.end(), buffer, buffer + n);
    result.lastByteAt = Clock::now();
    progress.update(sent, sent, result.bytes.size(), result.expected);
    if (!countsKnown && result.bytes.size() >= 2 * wire::recordLength) {
      wire::CountCheck counts = wire::checkCounts(result.bytes);
      if (!counts.ok) {
        // Take what else comes, so the report shows the bytes after the fault too.
        auto quiet = Clock::now() + std::chrono::milliseconds(300);
        while (std::size_t more = link.readSome(buffer, quiet))
          result.bytes.insert(result.bytes.end(), buffer, buffer + more);
        result.outcome = ReadOutcome::badCounts;
        result.fault = counts.fault;
        return result;
      }
      countsKnown = true;
      result.expected = want = wire::replyLength(counts.values);
      const std::size_t rest = want - result.bytes.size();
      if (!fixedDeadline) {
        deadline =
            Clock::now() +
            seconds(static_cast<double>(rest) * wire::byteSeconds +
                    wire::replyPauses(counts.values) * wire::replyPauseSeconds + timeoutMargin);
      }
    }
  }
  // The node sends nothing after its reply: whatever comes now is a fault to report.
  auto grace = Clock::now() + std::chrono::milliseconds(200);
  while (std::size_t more = link.readSome(buffer, grace))
    result.bytes.insert(result.bytes.end(), buffer, buffer + more);
  progress.update(sent, sent, result.bytes.size(), result.expected, true);
  result.outcome = ReadOutcome::complete;
  return result;
}

}  // namespace exchange
