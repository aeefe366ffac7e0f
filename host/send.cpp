#include "send.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "exchange.h"
#include "exit_status.h"
#include "interrupt.h"
#include "link.h"
#include "model.h"
#include "port_state.h"
#include "trace.h"
#include "verify.h"
#include "wire.h"

namespace send {
namespace {

using exchange::Clock;
using port_state::WallClock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The first request waits until the node reads: --first-hold when given, otherwise as
// the last run on this port left the node: 5.6 s after a reply, and after a failed or
// cut-off exchange until a node that lost bytes has dropped them and reads afresh
// (sending nothing early, since it would drop that too).
std::optional<exchange::Hold> firstHold(const Options& options) {
  if (options.firstHold) {
    if (*options.firstHold <= 0) return std::nullopt;
    return exchange::Hold{Clock::now() + exchange::seconds(*options.firstHold), false};
  }
  auto last = port_state::load(options.port);
  if (!last) return std::nullopt;
  // A clock set back would otherwise hold for ever; a time "in the future" counts as now.
  const double ago =
      std::max(0.0, std::chrono::duration<double>(WallClock::now() - last->at).count());
  const double busy = last->inStep ? exchange::nodeBusyAfterReply : exchange::nodeResyncAfterReply;
  const double left = busy - ago;
  if (left <= 0) return std::nullopt;
  if (last->inStep) {
    fmt::print(stderr,
               "note: the node on {} answered {:.1f} s ago and reads again {:.1f} s after a reply: "
               "holding the request {:.1f} s (--first-hold 0 sends at once)\n",
               options.port, ago, busy, left);
  } else {
    fmt::print(stderr,
               "note: the last exchange on {} ({:.1f} s ago) failed or was cut off: holding the "
               "whole request {:.1f} s, until a node that lost bytes has dropped them and reads "
               "afresh (--first-hold 0 sends at once)\n",
               options.port, ago, left);
  }
  return exchange::Hold{Clock::now() + exchange::seconds(left), !last->inStep};
}

WallClock::time_point wallTime(Clock::time_point at) {
  return WallClock::now() - std::chrono::duration_cast<WallClock::duration>(Clock::now() - at);
}

void warnUndetermined(const std::vector<Request>& requests, const std::vector<bool>& known,
                      bool compare) {
  std::vector<std::string> names;
  for (std::size_t r = 0; r < requests.size(); ++r)
    if (!known[r])
      names.push_back(fmt::format("{} ({} samples)", requests[r].name, requests[r].samples));
  if (names.empty()) return;
  fmt::print(
      stderr,
      "warning: {}: fewer than {} samples: the node keeps the rest of its input from earlier "
      "requests, so the reply also depends on those and is {}; --pad fills a block of its "
      "own with zeros\n",
      fmt::join(names, ", "), wire::maxSamples,
      compare ? "only compared with a fresh node's" : "not verified");
}

void timedOutMessage(const Request& request, const exchange::ReadResult& read) {
  std::string expected = read.expected ? fmt::format(" of the {} announced", read.expected) : "";
  fmt::print(stderr, "error: {}: no complete reply within the time-out: {} bytes arrived{}\n",
             request.name, read.bytes.size(), expected);
  if (!read.bytes.empty()) {
    wire::Fault tail{"the last bytes that arrived:", read.bytes.size(), 0};
    fmt::print(stderr, "{}", wire::describeFault(read.bytes, tail));
    return;
  }
  fmt::print(
      stderr,
      "  the node may have dropped this request: bytes that reach it more than {} ahead of "
      "its reading\n  (just after reset, or less than {:.1f} s after its last reply) are "
      "lost, it then answers nothing,\n  and it reads again once the line has been quiet "
      "for {:.1f} s. Send again; --first-hold SECONDS holds\n  the first request that long\n",
      wire::receiveRingBytes, exchange::nodeBusyAfterReply, wire::overflowQuietSeconds);
}

class ReplySaver {
 public:
  explicit ReplySaver(const std::string& path) : path_(path) {
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) throw serial::LinkError(fmt::format("{}: cannot write", path));
  }
  void save(const std::vector<uint8_t>& bytes) {
    if (!file_ || bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() ||
        std::fflush(file_.get()) != 0)
      throw serial::LinkError(fmt::format("{}: cannot write", path_));
  }

 private:
  std::string path_;
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
};

}  // namespace

int run(const std::vector<Request>& requests, const Options& options,
        std::vector<report::Exchange>& exchanges, serial::Link* open) {
  if (options.interrupts) interrupt::install();  // from here on an interrupt gets a message
  // The right replies first: a fault found later must not depend on the model failing.
  std::vector<uint8_t> stream;
  std::vector<std::size_t> counts;
  for (const Request& request : requests) {
    stream.insert(stream.end(), request.bytes.begin(), request.bytes.end());
    counts.push_back(request.samples + request.padded);
  }
  model::Result reference = model::run(stream);
  if (!reference.clean) {
    fmt::print(stderr, "error: the model could not answer: {}\n", reference.problem);
    return exit_status::error;
  }
  const std::vector<std::vector<uint8_t>> expected = verify::splitReplies(reference.replies);
  const std::vector<bool> known = verify::determined(counts);
  if (expected.size() != requests.size()) {
    fmt::print(stderr, "error: the model gave {} replies for {} requests\n", expected.size(),
               requests.size());
    return exit_status::error;
  }
  warnUndetermined(requests, known, options.compare);

  std::unique_ptr<serial::Link> opened;
  serial::Link* link = open;
  std::unique_ptr<trace::Trace> trace;
  std::unique_ptr<ReplySaver> saver;
  try {
    trace = std::make_unique<trace::Trace>(options.logPath, options.hex);
    saver = std::make_unique<ReplySaver>(options.saveReplyPath);
    if (link == nullptr) {
      opened = serial::Link::open(options.port);
      link = opened.get();
    }
  } catch (const serial::LinkError& e) {
    fmt::print(stderr, "error: {}\n", e.what());
    return exit_status::error;
  }
  // Set on every run: a link kept open must not keep the tap of a trace that is gone.
  link->setTap(trace->active()
                   ? serial::Link::Tap([&trace](bool toNode, std::span<const uint8_t> bytes) {
                       trace->record(toNode, bytes);
                     })
                   : serial::Link::Tap());
  link->setStopCheck(interrupt::stopNow);
  if (open != nullptr) link->dropInput();

  exchange::Progress progress(::isatty(STDERR_FILENO) != 0 && !options.hex);
  std::optional<Clock::time_point> lastReplyEnd;
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const Request& request = requests[r];
    if (options.progressLabel) progress.setLabel(options.progressLabel(r));
    bool requestSent = false;
    bool lineBusy = false;  // bytes of this exchange may still be crossing
    try {
      std::optional<exchange::Hold> hold =
          lastReplyEnd ? std::optional<exchange::Hold>(exchange::Hold{
                             *lastReplyEnd + exchange::seconds(exchange::nodeBusyAfterReply)})
                       : firstHold(options);
      // Until the first byte goes out an interrupt leaves the node in step: it exits at once.
      exchange::SendTimes sent = exchange::sendRequest(*link, request.bytes, hold, progress, [&] {
        interrupt::requestOpen(true);
        lineBusy = true;
      });
      requestSent = true;
      exchange::ReadResult read =
          exchange::readReply(*link, request.bytes.size(), options.timeout, progress);
      interrupt::requestOpen(false);
      progress.done();
      trace->flush();
      // Until the reply is found good, the node counts as out of step.
      const Clock::time_point lastActivity =
          read.bytes.empty() ? sent.lastByte : std::max(sent.lastByte, read.lastByteAt);
      port_state::save(options.port, {wallTime(lastActivity), false});
      lineBusy = false;
      if (!read.bytes.empty()) lastReplyEnd = read.lastByteAt;
      saver->save(read.bytes);
      const bool interrupted = interrupt::pending();
      const int failed = interrupted ? interrupt::exitStatus : 0;
      if (read.outcome == exchange::ReadOutcome::timedOut) {
        timedOutMessage(request, read);
        if (interrupted) fmt::print(stderr, "interrupted: stopped after the time-out\n");
        return failed ? failed : exit_status::error;
      }
      wire::ReplyCheck check = read.outcome == exchange::ReadOutcome::badCounts
                                   ? wire::ReplyCheck{false, {}, read.fault}
                                   : wire::checkReply(read.bytes);
      if (!check.ok) {
        fmt::print(stderr, "error: {}: the reply breaks the format: {}", request.name,
                   wire::describeFault(read.bytes, check.fault));
        return failed ? failed : exit_status::badReply;
      }

      report::Exchange done;
      done.signal = request.name;
      done.samples = request.samples;
      done.requestBytes = request.bytes.size();
      done.reply = check.reply;
      done.padded = request.padded;
      done.timings =
          report::Timings{sent.heldSeconds, secondsBetween(sent.firstByte, sent.lastByte),
                          secondsBetween(sent.lastByte, read.firstByteAt),
                          secondsBetween(read.firstByteAt, read.lastByteAt)};
      const bool same = read.bytes == expected[r];
      if (known[r]) {
        if (!same) {
          fmt::print(stderr,
                     "error: {}: the reply does not belong to this request: the node may be out of "
                     "step (an earlier request cut short or sent while it was not reading); it "
                     "recovers by itself, send again. The model's reply for this request differs: "
                     "{}\n",
                     request.name, verify::firstDifference(read.bytes, expected[r]));
          return failed ? failed : exit_status::mismatch;
        }
        done.verdict = report::Verdict::verified;
        done.verdictNote = "verified: the model's reply, the only right one for this request";
        if (options.compare)
          fmt::print(stderr,
                     "{}: reply byte-identical to the model (the request fills the node's "
                     "input, so no other reply is right)\n",
                     request.name);
      } else if (options.compare) {
        if (!same) {
          fmt::print(
              stderr,
              "{}: reply DIFFERS from the model (a fresh node's reply; the request is shorter "
              "than {} samples, so the node's earlier input counts too): {}\n",
              request.name, wire::maxSamples, verify::firstDifference(read.bytes, expected[r]));
          return failed ? failed : exit_status::mismatch;
        }
        done.verdict = report::Verdict::freshNodeMatch;
        done.verdictNote = "equals a fresh node's reply (the node's earlier input could change it)";
        fmt::print(stderr,
                   "{}: reply byte-identical to the model (a fresh node's reply: the "
                   "request is short, so the node's earlier input counts too)\n",
                   request.name);
      } else {
        done.verdictNote =
            "not verified: a short request's reply depends on the node's earlier input";
      }
      exchanges.push_back(std::move(done));
      port_state::save(options.port, {wallTime(read.lastByteAt), true});
      if (interrupted) {
        const std::size_t left = requests.size() - r - 1;
        std::string notSent = left ? fmt::format("; {} more not sent", left) : "";
        fmt::print(stderr,
                   "interrupted: {} went out in full and its reply was read ({}), so the node is "
                   "in step{}\n",
                   request.name, report::verdictName(exchanges.back().verdict), notSent);
        return interrupt::exitStatus;
      }
    } catch (const serial::Stopped&) {
      if (lineBusy) port_state::save(options.port, {WallClock::now(), false});
      progress.done();
      trace->flush();
      if (requestSent) {
        fmt::print(stderr,
                   "interrupted again: stopped while the reply was coming; the node had the whole "
                   "request, so it stays in step\n");
      } else {
        fmt::print(stderr, "{}", interrupt::stoppedMessage);
      }
      return interrupt::exitStatus;
    } catch (const serial::LinkError& e) {
      if (lineBusy) port_state::save(options.port, {WallClock::now(), false});
      interrupt::requestOpen(false);
      progress.done();
      fmt::print(stderr, "error: {}\n", e.what());
      return exit_status::error;
    }
  }
  return exit_status::done;
}

}  // namespace send
