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
                      std::optional<Hold> hold, Progress& progress, const StaleBytes& stale,
                      const std::function<void(Clock::time_point lastByte)>& firstByte) {
  SendTimes times;
  std::span<const uint8_t> all(request);
  const auto byteTime = seconds(wire::byteSeconds);
  std::size_t early = all.size();
  auto setEarly = [&] { early = hold->everything ? 0 : std::min(all.size(), earlyBytes); };
  if (hold) setEarly();
  // Stale bytes while holding: the node was answering something, so it reads only a
  // busy time after them.
  auto dropped = [&](std::span<const uint8_t> bytes, bool during) {
    if (bytes.empty()) return;
    (during ? times.staleDuring : times.staleBefore) += bytes.size();
    if (stale) stale(bytes, during);
    const auto after = Clock::now() + seconds(hold ? hold->afterStale : nodeBusyAfterReply);
    if (!hold) {
      hold = Hold{after};
      setEarly();
    }
    hold->until = std::max(hold->until, after);
  };
  uint8_t buffer[512];
  // Waits until `target()` (which a stale byte may move), reading and dropping meanwhile.
  auto waitFor = [&](auto target, bool during) {
    for (auto now = Clock::now(); now < target(); now = Clock::now()) {
      link.checkStop();
      progress.holding(std::chrono::duration<double>(hold->until - now).count());
      const auto step = std::min(target(), now + std::chrono::milliseconds(100));
      if (std::size_t n = link.readSome(buffer, step)) dropped(std::span(buffer, n), during);
    }
  };
  const auto heldFrom = Clock::now();
  // Immediately before the first byte, whatever the port holds is no reply to this request.
  while (true) {
    if (hold) {
      waitFor([&] { return early > 0 ? hold->until - seconds(earlyLead) : hold->until; }, false);
    }
    std::vector<uint8_t> pending = link.readPending();
    if (pending.empty()) break;
    dropped(pending, false);
  }
  auto show = [&](std::size_t base) {
    return [&progress, &all, base](std::size_t n) {
      progress.update(base + n, all.size(), 0, 0, base + n == all.size());
    };
  };
  auto during = [&](std::span<const uint8_t> bytes) { dropped(bytes, true); };
  times.firstByte = Clock::now();
  if (firstByte) {
    const auto earlyDone = times.firstByte + byteTime * static_cast<Clock::rep>(early);
    const auto restFrom = early < all.size() ? std::max(earlyDone, hold->until) : earlyDone;
    firstByte(restFrom + byteTime * static_cast<Clock::rep>(all.size() - early));
  }
  link.writePaced(all.first(early), show(0), during);
  if (early < all.size()) {
    if (early > 0) waitFor([&] { return hold->until; }, true);
    times.heldSeconds = std::chrono::duration<double>(Clock::now() - heldFrom).count();
    link.writePaced(all.subspan(early), show(early), during);
  } else if (hold) {
    times.heldSeconds = std::chrono::duration<double>(times.firstByte - heldFrom).count();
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
      start + seconds(slowest(wire::intakeDelaySeconds + processingAllowance) + timeoutMargin +
                      static_cast<double>(requestBytes) * wire::byteSeconds +
                      slowest(2 * wire::recordLength * wire::byteSeconds)));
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
        deadline = Clock::now() +
                   seconds(slowest(static_cast<double>(rest) * wire::byteSeconds +
                                   wire::replyPauses(counts.values) * wire::replyPauseSeconds) +
                           timeoutMargin);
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
