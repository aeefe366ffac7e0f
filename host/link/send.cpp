#include "send.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "chain.h"
#include "diagnostics.h"
#include "exchange.h"
#include "exit_status.h"
#include "field_value.h"
#include "interrupt.h"
#include "link.h"
#include "model.h"
#include "port_state.h"
#include "record_text.h"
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
// the last run on this port left the node: a busy time after a reply; after a failed
// exchange until a node that lost bytes has dropped them and reads afresh; after a run
// that ended inside a request (killed) until the node's request time-out has ended that
// request. The last two send nothing early, since the node would drop it too.
std::optional<exchange::Hold> firstHold(const Options& options, diag::Reporter& out,
                                        const std::optional<port_state::State>& last) {
  const double afterStale = exchange::nodeBusyAfterReply + options.gap;
  if (options.firstHold) {
    if (*options.firstHold <= 0) return std::nullopt;
    return exchange::Hold{Clock::now() + exchange::seconds(*options.firstHold), false, afterStale};
  }
  if (!last) return std::nullopt;
  // A clock set back would otherwise hold for ever; a time "in the future" counts as now,
  // except for a request that was still to go out.
  double ago = std::chrono::duration<double>(WallClock::now() - last->at).count();
  if (last->phase != port_state::Phase::inRequest) ago = std::max(0.0, ago);
  const double busy = (last->phase == port_state::Phase::replied  ? exchange::nodeBusyAfterReply
                       : last->phase == port_state::Phase::failed ? exchange::nodeResyncAfterReply
                                                                  : exchange::nodeResyncAfterCut) +
                      options.gap;
  const double left = std::min(busy - ago, busy + 60.0);
  if (left <= 0) return std::nullopt;
  switch (last->phase) {
    case port_state::Phase::replied:
      out.note(
          fmt::format("the node on {} answered {:.1f} s ago and reads again {:.1f} s after a "
                      "reply: holding the request {:.1f} s (--first-hold 0 sends at once)",
                      options.port, ago, busy, left));
      break;
    case port_state::Phase::failed:
      out.note(fmt::format(
          "the last exchange on {} ({:.1f} s ago) failed or was cut off: holding the "
          "whole request {:.1f} s, until a node that lost bytes has dropped them and reads "
          "afresh (--first-hold 0 sends at once)",
          options.port, ago, left));
      break;
    case port_state::Phase::inRequest:
      out.note(
          fmt::format("the last run on {} ended in the middle of a request (killed?): the node "
                      "drops what it got {:.1f} s after the line goes quiet and then reads afresh: "
                      "holding the whole request {:.1f} s (--first-hold 0 sends at once)",
                      options.port, wire::requestTimeoutSeconds, left));
      break;
  }
  return exchange::Hold{Clock::now() + exchange::seconds(left),
                        last->phase != port_state::Phase::replied, afterStale};
}

WallClock::time_point wallTime(Clock::time_point at) {
  return WallClock::now() - std::chrono::duration_cast<WallClock::duration>(Clock::now() - at);
}

void warnUndetermined(const std::vector<Request>& requests, const std::vector<bool>& known,
                      bool compare, diag::Reporter& out) {
  std::vector<std::string> names;
  for (std::size_t r = 0; r < requests.size(); ++r)
    if (!known[r])
      names.push_back(fmt::format("{} ({} samples)", requests[r].name, requests[r].samples));
  if (names.empty()) return;
  out.warning(fmt::format(
      "{}: fewer than {} samples: the node keeps the rest of its input from earlier "
      "requests, so the reply also depends on those and is {}; --pad fills a block of its "
      "own with zeros",
      fmt::join(names, ", "), wire::maxSamples,
      compare ? "only compared with a fresh node's" : "not verified"));
}

void timedOutMessage(const Request& request, const exchange::ReadResult& read, bool answered,
                     int sends, diag::Reporter& out) {
  std::string expected = read.expected ? fmt::format(" of the {} announced", read.expected) : "";
  std::string tries = sends > 1 ? fmt::format(" (the request was sent {} times)", sends) : "";
  std::string error = fmt::format("{}: no complete reply within the time-out: {} bytes arrived{}{}",
                                  request.name, read.bytes.size(), expected, tries);
  if (!read.bytes.empty()) {
    out.error(std::move(error));
    wire::Fault tail{"the last bytes that arrived:", read.bytes.size(), 0};
    out.plain(diag::trimmed(wire::describeFault(read.bytes, tail)));
    return;
  }
  if (!answered) {
    out.error(error +
              fmt::format(
                  "\n  nothing has ever answered on this port: is a node connected and powered, on "
                  "this port,\n  at {} baud 8N1 (sigcomp-host ports lists the serial ports)?",
                  wire_format::lineBaud));
    return;
  }
  out.error(
      error +
      fmt::format(
          "\n  a node has answered on this port before, so it dropped this request: it shows "
          "\"LOST\" when a\n  request stops for {:.1f} s or overflows its {}-byte ring, and "
          "reads afresh once the line\n  has been quiet for {:.1f} s. --gap SECONDS lengthens "
          "every hold for a slow node",
          wire::requestTimeoutSeconds, wire::receiveRingBytes, wire::overflowQuietSeconds));
}

// The reply a node holding `input` (its whole InputData) gives to `request`, when the
// request is well formed: the firmware's own chain and record text on the host.
std::optional<std::vector<uint8_t>> replyFor(const std::vector<uint8_t>& request,
                                             std::vector<float>& input) {
  if (request.size() < wire::countFieldLength) return std::nullopt;
  const std::string count(request.begin(), request.begin() + wire::countFieldLength);
  const int n = std::atoi(count.c_str());
  const std::size_t fields = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (request.size() != wire::requestLength(fields) || fields > input.size()) return std::nullopt;
  std::vector<float> stored(input);
  if (fields > 0)
    model::fieldValues(request.data() + wire::countFieldLength, static_cast<int>(fields),
                       stored.data());
  const chain::Block block = chain::run(stored);
  input = block.input;
  std::vector<uint8_t> reply;
  auto put = [&reply](float value) {
    char text[recordBufferLength];
    std::fill(std::begin(text), std::end(text), '0');
    ftoa(value, text, 7);
    reply.insert(reply.end(), text, text + wire::recordLength);
  };
  put(static_cast<float>(block.runList.size()));
  put(static_cast<float>(block.runList.size()));
  for (float value : block.runList) put(value);
  return reply;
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
  diag::Reporter& out = options.reporter != nullptr ? *options.reporter : diag::standardError();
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
    out.error(fmt::format("the model could not answer: {}", reference.problem));
    return exit_status::error;
  }
  std::vector<std::vector<uint8_t>> expected = verify::splitReplies(reference.replies);
  std::vector<bool> known = verify::determined(counts);
  if (expected.size() != requests.size()) {
    out.error(
        fmt::format("the model gave {} replies for {} requests", expected.size(), requests.size()));
    return exit_status::error;
  }
  // What the node holds, when the last run on this port left it known: then a short
  // request's reply is known too.
  std::optional<port_state::State> last = port_state::load(options.port);
  std::vector<float> input;
  // After a run killed inside a request the node either dropped that request whole (its
  // input unchanged) or answered it; an answer would come while this run holds, so the
  // input counts as known until stale bytes show otherwise, if this run starts in time.
  bool tentative = false;
  if (last && last->phase == port_state::Phase::replied) input = last->input;
  if (last && last->phase == port_state::Phase::inRequest &&
      std::chrono::duration<double>(WallClock::now() - last->at).count() < 1.0) {
    input = last->input;
    tentative = !input.empty();
  }
  std::vector<bool> fromInput(requests.size(), false);
  if (!input.empty()) {
    std::vector<float> holds = input;
    for (std::size_t r = 0; r < requests.size() && !known[r]; ++r) {
      if (auto reply = replyFor(requests[r].bytes, holds)) {
        expected[r] = std::move(*reply);
        known[r] = true;
        fromInput[r] = true;
      }
    }
  }
  warnUndetermined(requests, known, options.compare, out);

  std::unique_ptr<serial::Link> opened;
  serial::Link* link = open;
  std::unique_ptr<trace::Trace> trace;
  std::unique_ptr<ReplySaver> saver;
  try {
    trace = std::make_unique<trace::Trace>(options.logPath, options.hex, options.logWallClock);
    saver = std::make_unique<ReplySaver>(options.saveReplyPath);
    if (link == nullptr) {
      opened = serial::Link::open(options.port);
      link = opened.get();
    }
  } catch (const serial::LinkError& e) {
    out.error(
        fmt::format("{}{}", options.portFrom.empty() ? "" : options.portFrom + "=", e.what()));
    return exit_status::error;
  }
  // Set on every run: a link kept open must not keep the tap of a trace that is gone.
  link->setTap(trace->active()
                   ? serial::Link::Tap([&trace](bool toNode, std::span<const uint8_t> bytes) {
                       trace->record(toNode, bytes);
                     })
                   : serial::Link::Tap());
  link->setStopCheck(interrupt::stopNow);

  exchange::Progress progress(options.progress && ::isatty(STDERR_FILENO) != 0 && !options.hex);
  bool answered = last && last->answered;
  std::optional<exchange::Hold> nextHold = firstHold(options, out, last);
  // The node's input after each reply, for the state file: known once a request was.
  std::vector<float> nodeInput = input;
  auto stale = [&](std::span<const uint8_t> bytes, bool during) {
    trace->note(fmt::format("{} stale byte{} dropped: {}", bytes.size(),
                            bytes.size() == 1 ? "" : "s",
                            during ? "they came while the request went out, so they are no reply "
                                     "to it"
                                   : "they came before the request, so they are no reply to it"));
  };
  auto save = [&](Clock::time_point at, port_state::Phase phase) {
    port_state::State state{wallTime(at), phase, answered, {}};
    // In a request, the input before it: the node keeps it if it drops the request.
    if (phase != port_state::Phase::failed) state.input = nodeInput;
    port_state::save(options.port, state);
  };
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const Request& request = requests[r];
    if (options.progressLabel) progress.setLabel(options.progressLabel(r));
    bool requestSent = false;
    bool lineBusy = false;  // bytes of this exchange may still be crossing
    int sends = 0;
    try {
      exchange::SendTimes sent;
      exchange::ReadResult read;
      while (true) {
        ++sends;
        // Until the first byte goes out an interrupt leaves the node in step: it exits at once.
        sent = exchange::sendRequest(*link, request.bytes, nextHold, progress, stale,
                                     [&](Clock::time_point lastByte) {
                                       interrupt::requestOpen(true);
                                       lineBusy = true;
                                       save(lastByte, port_state::Phase::inRequest);
                                     });
        requestSent = true;
        if (tentative && sent.staleBefore + sent.staleDuring > 0) {
          out.note(
              "the node answered the request the last run was killed in after all, "
              "so its input is not known: short requests are not verified");
          for (std::size_t i = r; i < requests.size() && fromInput[i]; ++i) known[i] = false;
          nodeInput.clear();
        }
        tentative = false;
        read = exchange::readReply(*link, request.bytes.size(), options.timeout, progress);
        interrupt::requestOpen(false);
        progress.done();
        trace->flush();
        // Until the reply is found good, the node counts as out of step.
        const Clock::time_point lastActivity =
            read.bytes.empty() ? sent.lastByte : std::max(sent.lastByte, read.lastByteAt);
        if (!read.bytes.empty()) answered = true;
        save(lastActivity, port_state::Phase::failed);
        lineBusy = false;
        const bool lost = read.outcome == exchange::ReadOutcome::timedOut && read.bytes.empty();
        if (!lost || sends > options.retries || interrupt::pending()) break;
        nextHold = exchange::Hold{
            sent.lastByte + exchange::seconds(exchange::nodeResyncAfterCut + options.gap), true,
            exchange::nodeBusyAfterReply + options.gap};
        const double wait =
            std::max(0.0, std::chrono::duration<double>(nextHold->until - Clock::now()).count());
        out.note(
            fmt::format("{}: no reply: {}; sending it again in {:.1f} s, once the node has "
                        "dropped it and reads afresh (--retries 0 fails at once)\n",
                        request.name,
                        answered ? "the node dropped the request (it shows \"LOST\")"
                                 : "nothing has answered on this port yet",
                        wait));
        trace->note(fmt::format("no reply; sending {} again", request.name));
      }
      nextHold = exchange::Hold{(read.bytes.empty() ? sent.lastByte : read.lastByteAt) +
                                    exchange::seconds(exchange::nodeBusyAfterReply + options.gap),
                                false, exchange::nodeBusyAfterReply + options.gap};
      saver->save(read.bytes);
      const bool interrupted = interrupt::pending();
      const int failed = interrupted ? interrupt::exitStatus : 0;
      if (read.outcome == exchange::ReadOutcome::timedOut) {
        timedOutMessage(request, read, answered, sends, out);
        if (interrupted) out.plain("interrupted: stopped after the time-out");
        return failed ? failed : exit_status::error;
      }
      wire::ReplyCheck check = read.outcome == exchange::ReadOutcome::badCounts
                                   ? wire::ReplyCheck{false, {}, read.fault}
                                   : wire::checkReply(read.bytes);
      if (!check.ok) {
        out.error(diag::trimmed(fmt::format("{}: the reply breaks the format: {}", request.name,
                                            wire::describeFault(read.bytes, check.fault))));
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
          out.error(
              fmt::format("{}: the reply does not belong to this request: {}. The model's reply "
                          "for this request differs: {}",
                          request.name,
                          sent.staleDuring > 0
                              ? "a reply to something earlier was still arriving while it went out"
                              : "the node may be out of step (a request cut short, or a late reply "
                                "to an earlier run); the next send waits for it to read afresh",
                          verify::firstDifference(read.bytes, expected[r])));
          return failed ? failed : exit_status::mismatch;
        }
        done.verdict = report::Verdict::verified;
        done.verdictNote = request.samples + request.padded >= wire::maxSamples
                               ? "verified: the model's reply, the only right one for this request"
                               : "verified: the model's reply given the node's known input";
        if (options.compare)
          out.plain(fmt::format(
              "{}: reply byte-identical to the model (the node's whole input is known, so "
              "no other reply is right)",
              request.name));
      } else if (sent.staleDuring > 0) {
        out.error(
            fmt::format("{}: a reply to something earlier was still arriving while this request "
                        "went out ({} bytes), and a short request's reply cannot be told from it: "
                        "send again",
                        request.name, sent.staleDuring));
        return failed ? failed : exit_status::error;
      } else if (options.compare) {
        if (!same) {
          out.plain(fmt::format(
              "{}: reply DIFFERS from the model (a fresh node's reply; the request is shorter "
              "than {} samples, so the node's earlier input counts too): {}",
              request.name, wire::maxSamples, verify::firstDifference(read.bytes, expected[r])));
          return failed ? failed : exit_status::mismatch;
        }
        done.verdict = report::Verdict::freshNodeMatch;
        done.verdictNote = "equals a fresh node's reply (the node's earlier input could change it)";
        out.plain(
            fmt::format("{}: reply byte-identical to the model (a fresh node's reply: the "
                        "request is short, so the node's earlier input counts too)",
                        request.name));
      } else {
        done.verdictNote =
            "not verified: a short request's reply depends on the node's earlier input";
      }
      // The node's input is known after this reply when it was before, or is now.
      if (known[r]) {
        std::vector<float> holds =
            nodeInput.empty() ? std::vector<float>(wire::maxSamples, 0.0f) : nodeInput;
        if (replyFor(request.bytes, holds)) nodeInput = std::move(holds);
      } else {
        nodeInput.clear();
      }
      exchanges.push_back(std::move(done));
      save(read.lastByteAt, port_state::Phase::replied);
      if (options.onResult) options.onResult(exchanges.back());
      if (interrupted) {
        const std::size_t left = requests.size() - r - 1;
        std::string notSent = left ? fmt::format("; {} more not sent", left) : "";
        out.plain(fmt::format(
            "interrupted: {} went out in full and its reply was read ({}), so the node is "
            "in step{}",
            request.name, report::verdictName(exchanges.back().verdict), notSent));
        return interrupt::exitStatus;
      }
    } catch (const serial::Stopped&) {
      const bool inRequest = interrupt::stoppedInRequest();
      interrupt::requestOpen(false);
      progress.done();
      trace->flush();
      // Outside a request the handler has said so already.
      if (inRequest && requestSent) {
        if (lineBusy) save(Clock::now(), port_state::Phase::failed);
        out.plain(
            "interrupted again: stopped while the reply was coming; the node had the whole "
            "request, so it stays in step");
      } else if (inRequest) {
        // The state file says "in request" with the time its last byte was due: the next
        // run waits out the node's request time-out from then.
        out.plain(diag::trimmed(interrupt::stoppedMessage));
      }
      return interrupt::exitStatus;
    } catch (const serial::LinkError& e) {
      if (lineBusy) save(Clock::now(), port_state::Phase::failed);
      interrupt::requestOpen(false);
      progress.done();
      out.error(e.what());
      return exit_status::error;
    }
  }
  return exit_status::done;
}

}  // namespace send
