// sigcomp-host: speak the node's request/reply protocol from a PC.
#include <unistd.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "exchange.h"
#include "link.h"
#include "model.h"
#include "report.h"
#include "signal_file.h"
#include "wire.h"

namespace {

constexpr int exitError = 1;     // usage, file, port, time-out
constexpr int exitBadReply = 2;  // the reply breaks the format
constexpr int exitMismatch = 3;  // the reply differs from the model's

using exchange::Clock;

std::vector<uint8_t> readAll(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeAll(const std::vector<uint8_t>& bytes) {
  if (bytes.empty())
    return std::fflush(stdout) == 0;  // fwrite must not see the null data() of an empty vector
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

struct SignalRequest {
  std::string name;
  std::size_t samples = 0;
  std::vector<uint8_t> bytes;
};

std::optional<SignalRequest> loadRequest(const std::string& path,
                                         const signal_file::Options& options) {
  signal_file::Result signal = signal_file::read(path, options);
  if (!signal.ok) {
    fmt::print(stderr, "error: {}\n", signal.error);
    return std::nullopt;
  }
  std::vector<std::size_t> inexact;
  SignalRequest request{path == "-" ? "<stdin>" : path, signal.samples.size(),
                        wire::buildRequest(signal.samples, &inexact)};
  if (!inexact.empty()) {
    fmt::print(stderr,
               "warning: {}: {} sample{} not reproduced exactly in single precision by a "
               "9-character field:\n",
               request.name, inexact.size(), inexact.size() == 1 ? " is" : "s are");
    for (std::size_t k = 0; k < std::min<std::size_t>(inexact.size(), 5); ++k) {
      std::size_t i = inexact[k];
      wire::SampleField field = wire::formatSample(signal.samples[i]);
      fmt::print(stderr,
                 "  sample {} (line {}): {} is sent as \"{}\", which the node reads as {}\n", i,
                 signal.lines[i], signal.samples[i],
                 std::string(field.text.begin(), field.text.end()), field.stored);
    }
    if (inexact.size() > 5) fmt::print(stderr, "  ...\n");
  }
  return request;
}

int runModel() {
  std::vector<uint8_t> input = readAll(std::cin);
  model::Result result = model::run(input);
  if (!writeAll(result.replies)) {
    fmt::print(stderr, "error: cannot write the replies\n");
    return exitError;
  }
  if (!result.clean) {
    fmt::print(stderr, "error: {}\n", result.problem);
    return exitError;
  }
  return 0;
}

int runRequest(const std::string& path, const signal_file::Options& options) {
  auto request = loadRequest(path, options);
  if (!request) return exitError;
  if (!writeAll(request->bytes)) {
    fmt::print(stderr, "error: cannot write the request\n");
    return exitError;
  }
  return 0;
}

struct Output {
  bool json = false;
  std::string csv;
};

int emit(const std::vector<report::Exchange>& exchanges, const Output& output, bool array) {
  FILE* summaryTo = output.json ? stderr : stdout;
  for (const auto& exchange : exchanges) fmt::print(summaryTo, "{}", report::summary(exchange));
  if (output.json) {
    nlohmann::json j;
    if (array) {
      j = nlohmann::json::array();
      for (const auto& exchange : exchanges) j.push_back(report::toJson(exchange));
    } else {
      j = report::toJson(exchanges.front());
    }
    fmt::print("{}\n", j.dump(2));
  }
  if (!output.csv.empty()) {
    std::string error;
    if (!report::writeCsv(output.csv, exchanges, error)) {
      fmt::print(stderr, "error: {}\n", error);
      return exitError;
    }
  }
  return 0;
}

int runDecode(const std::string& path, const Output& output) {
  std::vector<uint8_t> bytes;
  if (path == "-") {
    bytes = readAll(std::cin);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      fmt::print(stderr, "error: {}: cannot open\n", path);
      return exitError;
    }
    bytes = readAll(in);
  }
  wire::ReplyCheck check = wire::checkReply(bytes);
  if (!check.ok) {
    fmt::print(stderr, "error: {}: {}", path, wire::describeFault(bytes, check.fault));
    return exitBadReply;
  }
  return emit({{"", std::nullopt, std::nullopt, check.reply}}, output, false);
}

struct SendOptions {
  std::string port;
  bool compare = false;
  std::optional<double> timeout;
  double firstHold = 0;
};

std::string firstDifference(const std::vector<uint8_t>& node,
                            const std::vector<uint8_t>& reference) {
  std::size_t i = 0;
  while (i < node.size() && i < reference.size() && node[i] == reference[i]) ++i;
  std::size_t record = i / wire::recordLength * wire::recordLength;
  auto text = [record](const std::vector<uint8_t>& b) {
    std::size_t end = std::min(b.size(), record + wire::recordLength);
    return record < end ? std::string(b.begin() + static_cast<std::ptrdiff_t>(record),
                                      b.begin() + static_cast<std::ptrdiff_t>(end))
                        : std::string("(none)");
  };
  return fmt::format(
      "first difference at byte {} (record {}): node \"{}\", model \"{}\"; lengths {} and {}", i,
      record / wire::recordLength, text(node), text(reference), node.size(), reference.size());
}

int runSend(const std::vector<std::string>& paths, const signal_file::Options& signalOptions,
            const SendOptions& options, const Output& output) {
  std::vector<SignalRequest> requests;
  for (const auto& path : paths) {
    auto request = loadRequest(path, signalOptions);
    if (!request) return exitError;
    requests.push_back(std::move(*request));
  }

  std::unique_ptr<serial::Link> link;
  try {
    link = serial::Link::open(options.port);
  } catch (const serial::LinkError& e) {
    fmt::print(stderr, "error: {}\n", e.what());
    return exitError;
  }

  exchange::Progress progress(::isatty(STDERR_FILENO) != 0);
  std::vector<report::Exchange> exchanges;
  std::vector<std::vector<uint8_t>> replies;
  std::optional<Clock::time_point> lastReplyEnd;
  for (const SignalRequest& request : requests) {
    try {
      const bool firstRequest = !lastReplyEnd;
      std::optional<Clock::time_point> holdUntil;
      if (lastReplyEnd) {
        holdUntil = *lastReplyEnd + exchange::seconds(exchange::nodeBusyAfterReply);
      } else if (options.firstHold > 0) {
        holdUntil = Clock::now() + exchange::seconds(options.firstHold);
      }
      exchange::sendRequest(*link, request.bytes, holdUntil, progress);
      exchange::ReadResult read =
          exchange::readReply(*link, request.bytes.size(), options.timeout, progress);
      lastReplyEnd = read.lastByteAt;
      progress.done();
      if (read.outcome == exchange::ReadOutcome::timedOut) {
        std::string expected =
            read.expected ? fmt::format(" of the {} announced", read.expected) : "";
        fmt::print(stderr, "error: {}: no complete reply within the time-out: {} bytes arrived{}\n",
                   request.name, read.bytes.size(), expected);
        if (!read.bytes.empty()) {
          wire::Fault tail{"the last bytes that arrived:", read.bytes.size(), 0};
          fmt::print(stderr, "{}", wire::describeFault(read.bytes, tail));
        } else if (firstRequest) {
          fmt::print(stderr,
                     "  a node that was not reading yet (just started, or less than 5.6 s after "
                     "its last reply) loses\n  all but 256 bytes and then waits for the rest: "
                     "reset it, and use --first-hold to wait\n");
        }
        return exitError;
      }
      wire::ReplyCheck check = read.outcome == exchange::ReadOutcome::badCounts
                                   ? wire::ReplyCheck{false, {}, read.fault}
                                   : wire::checkReply(read.bytes);
      if (!check.ok) {
        fmt::print(stderr, "error: {}: the reply breaks the format: {}", request.name,
                   wire::describeFault(read.bytes, check.fault));
        return exitBadReply;
      }
      exchanges.push_back({request.name, request.samples, request.bytes.size(), check.reply});
      replies.push_back(std::move(read.bytes));
    } catch (const serial::LinkError& e) {
      progress.done();
      fmt::print(stderr, "error: {}\n", e.what());
      return exitError;
    }
  }

  int status = emit(exchanges, output, true);
  if (status != 0 || !options.compare) return status;

  std::vector<uint8_t> stream;
  for (const auto& request : requests)
    stream.insert(stream.end(), request.bytes.begin(), request.bytes.end());
  model::Result reference = model::run(stream);
  if (!reference.clean) {
    fmt::print(stderr, "error: the model could not answer: {}\n", reference.problem);
    return exitError;
  }
  std::size_t offset = 0;
  bool identical = true;
  for (std::size_t r = 0; r < replies.size(); ++r) {
    std::size_t end = std::min(reference.replies.size(), offset + replies[r].size());
    std::vector<uint8_t> expected(reference.replies.begin() + static_cast<std::ptrdiff_t>(offset),
                                  reference.replies.begin() + static_cast<std::ptrdiff_t>(end));
    offset = end;
    if (expected == replies[r]) {
      fmt::print(stderr, "{}: reply byte-identical to the model\n", requests[r].name);
    } else {
      identical = false;
      fmt::print(stderr, "{}: reply DIFFERS from the model: {}\n", requests[r].name,
                 firstDifference(replies[r], expected));
    }
  }
  return identical ? 0 : exitMismatch;
}

int runCli(int argc, char** argv) {
  CLI::App app{
      "sigcomp-host: send signals to a sigcomp node, check and decode its replies.\n"
      "Exit status: 0 done, 1 error (usage, file, port, time-out), 2 a reply breaks the\n"
      "format, 3 a reply differs from the model's (send --compare)."};
  app.require_subcommand(1);

  signal_file::Options signalOptions;
  auto addSignalOptions = [&](CLI::App* command) {
    command
        ->add_option("--column", signalOptions.column,
                     "read column N (from 1) of a comma-separated file")
        ->check(CLI::PositiveNumber);
    command->add_flag("--skip-header", signalOptions.skipHeader,
                      "skip lines before the first number");
  };
  Output output;
  auto addOutputOptions = [&](CLI::App* command, const char* json, const char* csv) {
    command->add_flag("--json", output.json, json);
    command->add_option("--csv", output.csv, csv);
  };

  CLI::App* model =
      app.add_subcommand("model",
                         "answer requests on standard input as a fresh node would, "
                         "replies on standard output (exit 1 if the input ends inside a request)");

  std::string requestSignal;
  CLI::App* request =
      app.add_subcommand("request", "write the request bytes for SIGNAL on standard output");
  request
      ->add_option("SIGNAL", requestSignal,
                   "signal file, one number per line ('-' for standard input)")
      ->required();
  addSignalOptions(request);

  std::string replyFile;
  CLI::App* decode = app.add_subcommand("decode", "check and decode a captured reply");
  decode
      ->add_option("REPLY_FILE", replyFile,
                   "reply bytes as the node sent them ('-' for standard input)")
      ->required();
  addOutputOptions(decode,
                   "write the decoded reply as JSON on standard output (the summary goes to "
                   "standard error)",
                   "write index,level,value for every coefficient to FILE");

  std::vector<std::string> sendSignals;
  SendOptions sendOptions;
  double timeout = 0;
  CLI::App* send = app.add_subcommand(
      "send", "send signals to a node, one request each, and check and decode the replies");
  send->add_option(
          "SIGNAL", sendSignals,
          "signal files, one number per line ('-' for standard input); at most 1024 samples each")
      ->required();
  send->add_option("--port", sendOptions.port,
                   "serial device (/dev/ttyACM0, a pty) or tcp:HOST:PORT")
      ->required();
  send->add_flag("--compare", sendOptions.compare,
                 "also run the model on the same signals and compare the replies byte for byte");
  CLI::Option* timeoutOption = send->add_option("--timeout", timeout,
                                                "seconds to wait for each reply after its request "
                                                "is sent (default: computed from the "
                                                "request and reply sizes and the node's pauses)")
                                   ->check(CLI::PositiveNumber);
  send->add_option("--first-hold", sendOptions.firstHold,
                   "seconds to hold back all but 256 bytes of the first request: a node reads "
                   "about 1 s after it starts and 5.6 s after it has answered a request; bytes "
                   "beyond 256 sent before that are lost")
      ->check(CLI::NonNegativeNumber);
  addSignalOptions(send);
  addOutputOptions(send,
                   "write the decoded replies as a JSON array, one object per signal, on standard "
                   "output (the summary goes to standard error)",
                   "write index,level,value for every coefficient to FILE (with several signals "
                   "a leading reply column counts them from 1)");

  CLI11_PARSE(app, argc, argv);

  if (model->parsed()) return runModel();
  if (request->parsed()) return runRequest(requestSignal, signalOptions);
  if (decode->parsed()) return runDecode(replyFile, output);
  if (timeoutOption->count() > 0) sendOptions.timeout = timeout;
  if (sendSignals.size() > 1 && std::count(sendSignals.begin(), sendSignals.end(), "-") > 0) {
    fmt::print(stderr, "error: '-' (standard input) can only be the one signal\n");
    return exitError;
  }
  return runSend(sendSignals, signalOptions, sendOptions, output);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runCli(argc, argv);
  } catch (const std::exception& e) {
    std::fputs("error: ", stderr);
    std::fputs(e.what(), stderr);
    std::fputs("\n", stderr);
  } catch (...) {
    std::fputs("error: unexpected failure\n", stderr);
  }
  return exitError;
}
