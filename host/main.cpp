// sigcomp-host: speak the node's request/reply protocol from a PC.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "evaluate.h"
#include "exchange.h"
#include "exit_status.h"
#include "filter.h"
#include "html_report.h"
#include "model.h"
#include "plot.h"
#include "port_state.h"
#include "ports.h"
#include "qmf.h"
#include "reconstruct.h"
#include "report.h"
#include "send.h"
#include "signal_file.h"
#include "verify.h"
#include "wire.h"

namespace {

constexpr const char* portVariable = "SIGCOMP_PORT";

std::vector<uint8_t> readAll(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeAll(const std::vector<uint8_t>& bytes) {
  if (bytes.empty())
    return std::fflush(stdout) == 0;  // fwrite must not see the null data() of an empty vector
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

std::optional<send::Request> loadRequest(const std::string& path,
                                         const signal_file::Options& options, bool pad) {
  signal_file::Result signal = signal_file::read(path, options);
  if (!signal.ok) {
    fmt::print(stderr, "error: {}\n", signal.error);
    return std::nullopt;
  }
  send::Request request{path == "-" ? "<stdin>" : path, signal.samples.size(), 0, {}};
  std::vector<double> samples = signal.samples;
  if (pad) {
    request.padded = static_cast<std::size_t>(wire::maxSamples) - samples.size();
    samples.resize(static_cast<std::size_t>(wire::maxSamples), 0.0);
  }
  std::vector<std::size_t> inexact;
  request.bytes = wire::buildRequest(samples, &inexact);
  if (!inexact.empty()) {
    fmt::print(stderr,
               "warning: {}: {} sample{} not reproduced exactly in single precision by a "
               "{}-character field:\n",
               request.name, inexact.size(), inexact.size() == 1 ? " is" : "s are",
               wire::sampleFieldLength);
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

// Feeds `bytes` to `node` and writes the replies they complete; false when they cannot be
// written.
bool answerChunk(model::Node& node, std::span<const uint8_t> bytes, std::vector<uint8_t>& replies) {
  replies.clear();
  node.feed(bytes, replies);
  return replies.empty() || std::fwrite(replies.data(), 1, replies.size(), stdout) == replies.size();
}

constexpr std::size_t modelChunk = std::size_t{1} << 20;

// Standard input when it is a regular file, from its position to its end, mapped: the
// kernel's copy of megabytes of requests into a buffer cost as much as converting their
// fields. Empty when it is no file or cannot be mapped (then it is read).
struct MappedInput {
  void* base = MAP_FAILED;
  std::size_t length = 0;
  std::span<const uint8_t> bytes;

  MappedInput() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0 || at >= st.st_size) return;
    length = static_cast<std::size_t>(st.st_size);
    base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (base == MAP_FAILED) return;
    madvise(base, length, MADV_SEQUENTIAL);
    bytes = std::span(static_cast<const uint8_t*>(base), length).subspan(static_cast<std::size_t>(at));
  }
  ~MappedInput() {
    if (base != MAP_FAILED) munmap(base, length);
  }
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;
};

// A large block of the input at a time through one node, each block's replies written
// as they are answered: a stream of a thousand requests is megabytes.
int runModel() {
  model::Node node;
  std::vector<uint8_t> replies;
  const MappedInput mapped;
  for (std::size_t at = 0; at < mapped.bytes.size(); at += modelChunk) {
    if (!answerChunk(node, mapped.bytes.subspan(at, std::min(modelChunk, mapped.bytes.size() - at)),
                     replies)) {
      fmt::print(stderr, "error: cannot write the replies\n");
      return exit_status::error;
    }
  }
  std::vector<uint8_t> input(mapped.bytes.empty() ? modelChunk : 0);
  while (!input.empty()) {
    const std::size_t got = std::fread(input.data(), 1, input.size(), stdin);
    if (!answerChunk(node, std::span(input.data(), got), replies)) {
      fmt::print(stderr, "error: cannot write the replies\n");
      return exit_status::error;
    }
    if (got < input.size()) break;
  }
  if (std::ferror(stdin) != 0) {
    fmt::print(stderr, "error: cannot read the requests\n");
    return exit_status::error;
  }
  if (std::fflush(stdout) != 0) {
    fmt::print(stderr, "error: cannot write the replies\n");
    return exit_status::error;
  }
  if (node.pendingBytes() != 0) {
    fmt::print(stderr, "error: {}\n", model::unfinishedRequest(node.pendingBytes()));
    return exit_status::error;
  }
  return exit_status::done;
}

// The firmware's filter tables as JSON, for scripts that compute the same chain
// elsewhere (bench/model_speed): each float is exactly the double printed.
int printTaps() {
  auto list = [](const float32_t* taps, int count) {
    nlohmann::json j = nlohmann::json::array();
    for (int k = 0; k < count; ++k) j.push_back(static_cast<double>(taps[k]));
    return j;
  };
  const nlohmann::json taps = {{"stage1", list(filter_coefficients, filter_numTaps)},
                               {"stage2", list(filter2_coefficients, filter_numTaps)},
                               {"wavelet_low", list(qmflo_coefficients, qmf_numTaps)},
                               {"wavelet_high", list(qmfhi_coefficients, qmf_numTaps)}};
  fmt::print("{}\n", taps.dump());
  return exit_status::done;
}

int runRequest(const std::string& path, const signal_file::Options& options, bool pad) {
  auto request = loadRequest(path, options, pad);
  if (!request) return exit_status::error;
  if (!writeAll(request->bytes)) {
    fmt::print(stderr, "error: cannot write the request\n");
    return exit_status::error;
  }
  return exit_status::done;
}

struct Output {
  bool json = false;
  std::string csv;
};

int emit(const std::vector<report::Exchange>& exchanges, const Output& output) {
  FILE* summaryTo = output.json ? stderr : stdout;
  for (const auto& exchange : exchanges) fmt::print(summaryTo, "{}", report::summary(exchange));
  if (output.json) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& exchange : exchanges) j.push_back(report::toJson(exchange));
    fmt::print("{}\n", j.dump(2));
  }
  if (!output.csv.empty()) {
    std::string error;
    if (!report::writeCsv(output.csv, exchanges, error)) {
      fmt::print(stderr, "error: {}\n", error);
      return exit_status::error;
    }
  }
  return exit_status::done;
}

// The rebuilt blocks, one value a line (blocks one after another), or added to the JSON.
int emitRebuilt(const std::vector<report::Exchange>& exchanges, const Output& output) {
  const std::string span = evaluate::spanText();
  fmt::print(stderr,
             "rebuilt: {} block{} of {} values; the recoverable span is {}: the rest is the "
             "rebuild's minimum-norm guess, not the signal\n",
             exchanges.size(), exchanges.size() == 1 ? "" : "s", reconstruct::blockLength, span);
  if (output.json) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& exchange : exchanges) {
      nlohmann::json one = report::toJson(exchange);
      one["rebuilt"] = reconstruct::rebuild(exchange.reply.coefficients);
      one["recoverable_span"] = span;
      j.push_back(std::move(one));
    }
    fmt::print("{}\n", j.dump(2));
    return exit_status::done;
  }
  for (const auto& exchange : exchanges) {
    for (double value : reconstruct::rebuild(exchange.reply.coefficients))
      fmt::print("{}\n", value);
  }
  return std::fflush(stdout) == 0 ? exit_status::done : exit_status::error;
}

// A capture may hold several replies back to back (send --save-reply with several signals).
int runDecode(const std::string& path, const Output& output, bool rebuilt) {
  std::vector<uint8_t> bytes;
  if (path == "-") {
    bytes = readAll(std::cin);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      fmt::print(stderr, "error: {}: cannot open\n", path);
      return exit_status::error;
    }
    bytes = readAll(in);
  }
  std::vector<std::vector<uint8_t>> replies = verify::splitReplies(bytes);
  if (replies.empty()) replies.emplace_back();  // an empty file is a reply cut short
  std::vector<report::Exchange> exchanges;
  for (std::size_t r = 0; r < replies.size(); ++r) {
    wire::ReplyCheck check = wire::checkReply(replies[r]);
    if (!check.ok) {
      std::string which = replies.size() > 1 ? fmt::format(" reply {}", r + 1) : "";
      fmt::print(stderr, "error: {}{}: {}", path, which,
                 wire::describeFault(replies[r], check.fault));
      return exit_status::badReply;
    }
    report::Exchange exchange;
    exchange.reply = check.reply;
    exchange.verdictNote = "not verified: a captured reply";
    exchanges.push_back(std::move(exchange));
  }
  if (rebuilt) return emitRebuilt(exchanges, output);
  return emit(exchanges, output);
}

int runEvaluate(evaluate::Options options, const Output& output, const std::string& plot,
                const std::string& reportDir) {
  // A picture that cannot be written is refused before any block goes to a node.
  std::string unwritable = plot.empty() ? "" : plot::checkPath(plot);
  if (unwritable.empty() && !reportDir.empty()) unwritable = html_report::checkDir(reportDir);
  if (!unwritable.empty()) {
    fmt::print(stderr, "error: {}\n", unwritable);
    return exit_status::error;
  }
  options.progress = ::isatty(STDERR_FILENO) != 0;
  evaluation::Record record;
  const int status = evaluate::run(options, record);
  if (status != exit_status::done) return status;
  fmt::print(output.json ? stderr : stdout, "{}", evaluate::table(record));
  if (output.json) fmt::print("{}\n", evaluate::toJson(record).dump(2));
  std::string error;
  if (!output.csv.empty() && !evaluate::writeCsv(output.csv, record, error)) {
    fmt::print(stderr, "error: {}\n", error);
    return exit_status::error;
  }
  if (!plot.empty()) error = plot::write(plot, record);
  if (error.empty() && !reportDir.empty()) error = html_report::write(reportDir, record);
  if (!error.empty()) {
    fmt::print(stderr, "error: {}\n", error);
    return exit_status::error;
  }
  if (!plot.empty()) fmt::print(stderr, "plot: {}\n", plot);
  if (!reportDir.empty()) fmt::print(stderr, "report: {}\n", reportDir);
  return exit_status::done;
}

int listPorts() {
  std::vector<ports::Port> found = ports::list();
  if (found.empty()) fmt::print(stderr, "no serial ports found\n");
  for (const ports::Port& port : found)
    fmt::print("{}{}{}\n", port.device, port.about.empty() ? "" : "  ", port.about);
  return exit_status::done;
}

// Short messages: CLI11's own range checks print the largest double in full.
CLI::Validator secondsCheck(bool zeroAllowed) {
  return CLI::Validator(
      [zeroAllowed](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) ||
            value < 0 || (value == 0 && !zeroAllowed) || value > 3600)
          return fmt::format("expected seconds ({} to 3600), got \"{}\"",
                             zeroAllowed ? "0" : "more than 0", text);
        return "";
      },
      "SECONDS");
}

CLI::Validator columnCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.empty()) return "expected a column number (from 1) or a header name";
        if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            (text.size() > 6 || std::stoi(text) < 1))
          return fmt::format("columns count from 1 (up to 999999), got \"{}\"", text);
        return "";
      },
      "N|NAME");
}

int runCli(int argc, char** argv) {
  CLI::App app{
      "sigcomp-host: send signals to a sigcomp node, check, decode and rebuild its replies, and\n"
      "evaluate whole records through it (or its model).\n"
      "Exit status: 0 done, 1 error (usage, file, port, time-out), 2 a reply breaks the\n"
      "format, 3 a reply is not the model's for its request, 130 interrupted (Ctrl-C)."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "sigcomp-host " SIGCOMP_HOST_VERSION);

  signal_file::Options signalOptions;
  std::string column;
  bool pad = false;
  auto addSignalOptions = [&](CLI::App* command) {
    command
        ->add_option("--column", column,
                     "read column N (from 1) of a comma-separated file, or the column with this "
                     "name in its first line")
        ->check(columnCheck())
        ->option_text("N|NAME");
    command->add_flag("--skip-header", signalOptions.skipHeader,
                      "skip lines before the first number");
    command->add_flag("--allow-nonfinite", signalOptions.allowNonfinite,
                      "send NaN and infinities (the node takes them, but its reply then says "
                      "nothing about the signal)");
    command->add_flag("--pad", pad,
                      fmt::format("add zeros up to {} samples: a full block's reply depends on "
                                  "it alone and is verified",
                                  wire::maxSamples));
  };
  Output output;
  auto addOutputOptions = [&](CLI::App* command, const char* json, const char* csv) {
    command->add_flag("--json", output.json, json);
    command->add_option("--csv", output.csv, csv)->option_text("FILE");
  };

  CLI::App* model =
      app.add_subcommand("model",
                         "answer requests on standard input as a fresh node would, "
                         "replies on standard output (exit 1 if the input ends inside a request)");

  // For scripts, not listed in --help.
  CLI::App* taps = app.add_subcommand("taps", "print the firmware's filter tables as JSON");
  taps->group("");

  std::string requestSignal;
  CLI::App* request =
      app.add_subcommand("request", "write the request bytes for SIGNAL on standard output");
  request
      ->add_option("SIGNAL", requestSignal,
                   "signal file, one number per line ('-' for standard input)")
      ->required();
  addSignalOptions(request);

  std::string replyFile;
  CLI::App* decode =
      app.add_subcommand("decode", "check and decode a captured reply (or several back to back)");
  decode
      ->add_option("REPLY_FILE", replyFile,
                   "reply bytes as the node sent them ('-' for standard input)")
      ->required();
  addOutputOptions(decode,
                   "write the decoded replies as JSON on standard output (the summary goes to "
                   "standard error)",
                   "write index,level,value for every coefficient to FILE");
  bool reconstructReply = false;
  decode->add_flag("--reconstruct", reconstructReply,
                   "print the rebuilt block of each reply, one value a line (with --json: a "
                   "\"rebuilt\" array in each object); states the recoverable span");
  decode->footer(report::jsonHelp);

  CLI::App* portsCommand =
      app.add_subcommand("ports", "list the serial ports of this machine a node may be on");

  std::vector<std::string> sendSignals;
  send::Options sendOptions;
  double timeout = 0;
  double firstHold = 0;
  CLI::App* send = app.add_subcommand(
      "send",
      "send signals to a node, one request each, check the replies and verify them against the "
      "model, and decode them");
  send->add_option(
          "SIGNAL", sendSignals,
          fmt::format("signal files, one number per line ('-' for standard input); at most {} "
                      "samples each",
                      wire::maxSamples))
      ->required();
  send->add_option("--port", sendOptions.port,
                   fmt::format("serial device (/dev/ttyACM0, a pty), tcp:HOST:PORT or "
                               "socket://HOST:PORT (default: ${})",
                               portVariable))
      ->option_text("PORT");
  send->add_flag("--compare", sendOptions.compare,
                 "say for each reply whether it equals the model's byte for byte, short requests "
                 "too (compared with a fresh node's reply)");
  CLI::Option* timeoutOption = send->add_option("--timeout", timeout,
                                                "seconds to wait for each reply after its request "
                                                "is sent (default: computed from the "
                                                "request and reply sizes and the node's pauses)")
                                   ->check(secondsCheck(false))
                                   ->option_text("SECONDS");
  CLI::Option* firstHoldOption =
      send->add_option("--first-hold", firstHold,
                       fmt::format("seconds to hold back all but {0} bytes of the first request "
                                   "(default: until {1:.1f} s after the node's last reply on this "
                                   "port, as the last run recorded); bytes beyond {0} sent before "
                                   "the node reads are lost",
                                   wire::receiveRingBytes, exchange::nodeBusyAfterReply))
          ->check(secondsCheck(true))
          ->option_text("SECONDS");
  send->add_option("--log", sendOptions.logPath,
                   "write every chunk each way to FILE: seconds, > or <, count, the bytes")
      ->option_text("FILE");
  send->add_option("--save-reply", sendOptions.saveReplyPath,
                   "write the raw reply bytes to FILE (several back to back), for decode")
      ->option_text("FILE");
  send->add_flag("--hex", sendOptions.hex, "show a hex trace of the line on standard error");
  addSignalOptions(send);
  addOutputOptions(send,
                   "write the decoded replies as a JSON array, one object per signal, on standard "
                   "output (the summary goes to standard error)",
                   "write index,level,value for every coefficient to FILE (with several signals "
                   "a leading reply column counts them from 1)");
  send->footer(fmt::format(
      "Verification: a request of {} samples overwrites all of the node's input, so its only "
      "right\nreply is the model's: send fails (exit 3) on any other. A shorter request's reply "
      "also depends\non what the node was sent before: it is not verified (--pad makes a full "
      "block).\nHold: the node reads a request {:.1f} s after its last reply; send remembers that "
      "time per port\nin {} and holds the first request until then (every byte, for {:.1f} s, "
      "after a failed\nor cut-off exchange).\n"
      "Ctrl-C: the first finishes the request and reads its reply (node stays in step), a second "
      "quits\nat once. Both exit 130.\n{}",
      wire::maxSamples, exchange::nodeBusyAfterReply, port_state::directory().string(),
      exchange::nodeResyncAfterReply, report::jsonHelp));

  std::string evaluateRecord;
  evaluate::Options evaluateOptions;
  std::string evaluatePort;
  std::string channel;
  std::string plot;
  std::string reportDir;
  double evaluateTimeout = 0;
  double evaluateFirstHold = 0;
  std::string evaluateLog;
  CLI::App* evaluateCommand = app.add_subcommand(
      "evaluate",
      "cut a record into blocks, send each through the model (or a node with --port), rebuild "
      "the signal from the replies and report how far it is from what was sent");
  evaluateCommand
      ->add_option("RECORD", evaluateRecord,
                   "the record: one number per line or a CSV column ('-' for standard input); at "
                   "least one block of 1024 samples")
      ->required();
  evaluateCommand
      ->add_option("--port", evaluatePort,
                   "a real node (as send: serial device, tcp:HOST:PORT, socket://HOST:PORT), its "
                   "replies verified against the model; without it the model answers")
      ->option_text("PORT");
  evaluateCommand
      ->add_option("--hop", evaluateOptions.hop, "samples from one block's start to the next")
      ->check(CLI::Range(1, evaluate::blockLength))
      ->default_val(evaluate::blockLength)
      ->option_text("N (1..1024, default 1024)");
  evaluateCommand
      ->add_option("--channel", channel, "the channel of a record with several, by number or name")
      ->option_text("C");
  evaluateCommand
      ->add_option("--column", column,
                   "read column N (from 1) of a comma-separated file, or the column with this "
                   "name in its first line")
      ->check(columnCheck())
      ->option_text("N|NAME");
  evaluateCommand->add_flag("--skip-header", signalOptions.skipHeader,
                            "skip lines before the first number");
  evaluateCommand
      ->add_option("--plot", plot, "write a picture of the record to FILE (.png or .svg)")
      ->option_text("FILE");
  evaluateCommand
      ->add_option("--report", reportDir, "write an HTML page with the figures and plots into DIR")
      ->option_text("DIR");
  CLI::Option* evaluateTimeoutOption =
      evaluateCommand->add_option("--timeout", evaluateTimeout, "with --port: as send --timeout")
          ->check(secondsCheck(false))
          ->option_text("SECONDS");
  CLI::Option* evaluateFirstHoldOption =
      evaluateCommand
          ->add_option("--first-hold", evaluateFirstHold, "with --port: as send --first-hold")
          ->check(secondsCheck(true))
          ->option_text("SECONDS");
  evaluateCommand->add_option("--log", evaluateLog, "with --port: as send --log")
      ->option_text("FILE");
  addOutputOptions(evaluateCommand,
                   "write the evaluation as JSON on standard output, signals included (the table "
                   "goes to standard error)",
                   "write one row of figures per block and one for the record to FILE");
  evaluateCommand->footer([] { return evaluate::figuresHelp(); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    fmt::print(stderr, "error: {}\nRun with --help for more information.\n", e.what());
    return exit_status::error;
  }

  if (!column.empty()) {
    if (std::all_of(column.begin(), column.end(), [](char c) { return c >= '0' && c <= '9'; }))
      signalOptions.column = std::stoi(column);
    else
      signalOptions.columnName = column;
  }
  if (model->parsed()) return runModel();
  if (taps->parsed()) return printTaps();
  if (request->parsed()) return runRequest(requestSignal, signalOptions, pad);
  if (decode->parsed()) return runDecode(replyFile, output, reconstructReply);
  if (evaluateCommand->parsed()) {
    evaluateOptions.path = evaluateRecord;
    evaluateOptions.read.channel = channel;
    evaluateOptions.read.text = signalOptions;
    if (!evaluatePort.empty()) {
      send::Options node;
      node.port = evaluatePort;
      node.logPath = evaluateLog;
      if (evaluateTimeoutOption->count() > 0) node.timeout = evaluateTimeout;
      if (evaluateFirstHoldOption->count() > 0) node.firstHold = evaluateFirstHold;
      evaluateOptions.node = node;
    } else if (evaluateTimeoutOption->count() + evaluateFirstHoldOption->count() > 0 ||
               !evaluateLog.empty()) {
      fmt::print(stderr, "error: --timeout, --first-hold and --log need --port\n");
      return exit_status::error;
    }
    return runEvaluate(evaluateOptions, output, plot, reportDir);
  }
  if (portsCommand->parsed()) return listPorts();

  if (timeoutOption->count() > 0) sendOptions.timeout = timeout;
  if (firstHoldOption->count() > 0) sendOptions.firstHold = firstHold;
  if (sendOptions.port.empty()) {
    const char* fromEnvironment = std::getenv(portVariable);
    if (fromEnvironment) sendOptions.port = fromEnvironment;
  }
  if (sendOptions.port.empty()) {
    fmt::print(stderr, "error: no port: give --port or set {} (sigcomp-host ports lists them)\n",
               portVariable);
    return exit_status::error;
  }
  if (sendSignals.size() > 1 && std::count(sendSignals.begin(), sendSignals.end(), "-") > 0) {
    fmt::print(stderr, "error: '-' (standard input) can only be the one signal\n");
    return exit_status::error;
  }
  std::vector<send::Request> requests;
  for (const auto& path : sendSignals) {
    auto loaded = loadRequest(path, signalOptions, pad);
    if (!loaded) return exit_status::error;
    requests.push_back(std::move(*loaded));
  }
  std::vector<report::Exchange> exchanges;
  int status = send::run(requests, sendOptions, exchanges);
  if (status != exit_status::done) return status;
  return emit(exchanges, output);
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
  return exit_status::error;
}
