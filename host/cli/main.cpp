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
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "beats_command.h"
#include "evaluate.h"
#include "exchange.h"
#include "exit_status.h"
#include "filter.h"
#include "filter_response.h"
#include "html_report.h"
#include "model.h"
#include "monitor.h"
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

// send's fields that a captured reply has no value for are there as null, so that one
// reader takes both.
nlohmann::json decodedJson(const report::Exchange& exchange) {
  nlohmann::json j = report::toJson(exchange);
  for (const char* field : {"samples", "request_bytes", "ratio", "padded"})
    if (!j.contains(field)) j[field] = nullptr;
  return j;
}

int emit(const std::vector<report::Exchange>& exchanges, const Output& output) {
  FILE* summaryTo = output.json ? stderr : stdout;
  for (const auto& exchange : exchanges) fmt::print(summaryTo, "{}", report::summary(exchange));
  if (output.json) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& exchange : exchanges) j.push_back(decodedJson(exchange));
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

// send's results as they arrive: the summary at once, the JSON array element by element
// (closed also when a later request fails, with that request marked), the CSV rewritten
// whole after each, so a failure keeps every earlier verified result.
class Stream {
 public:
  explicit Stream(const Output& output) : output_(output) {
    if (output_.json) fmt::print("[");
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  void add(const report::Exchange& exchange) {
    fmt::print(output_.json ? stderr : stdout, "{}", report::summary(exchange));
    std::fflush(output_.json ? stderr : stdout);
    done_.push_back(exchange);
    if (output_.json) element(report::toJson(exchange));
    if (!output_.csv.empty() && csvError_.empty()) report::writeCsv(output_.csv, done_, csvError_);
  }
  /// Closes the JSON, marking `failed` (the request that ended the run) when given.
  int finish(int status, const std::string& failed) {
    if (output_.json) {
      if (status != exit_status::done && !failed.empty())
        element({{"signal", failed}, {"failed", true}, {"exit_status", status}});
      fmt::print("{}]\n", done_.empty() && status == exit_status::done ? "" : "\n");
      std::fflush(stdout);
    }
    if (!csvError_.empty()) {
      fmt::print(stderr, "error: {}\n", csvError_);
      if (status == exit_status::done) status = exit_status::error;
    }
    return status;
  }

 private:
  void element(const nlohmann::json& j) {
    fmt::print("{}\n{}", elements_++ ? "," : "", j.dump(2));
    std::fflush(stdout);
  }
  const Output& output_;
  std::vector<report::Exchange> done_;
  std::size_t elements_ = 0;
  std::string csvError_;
};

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
      nlohmann::json one = decodedJson(exchange);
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
    exchange.signal = replies.size() > 1 ? fmt::format("{} reply {}", path, r + 1) : path;
    exchange.reply = check.reply;
    exchange.verdictNote = "not verified: a captured reply";
    exchanges.push_back(std::move(exchange));
  }
  if (rebuilt) return emitRebuilt(exchanges, output);
  return emit(exchanges, output);
}

int runEvaluate(evaluate::Options options, const Output& output, const std::string& plot,
                const std::string& reportDir, bool blockRows, bool signals) {
  std::string error;
  const std::vector<evaluate::Job> jobs = evaluate::jobs(options, error);
  if (!error.empty()) {
    fmt::print(stderr, "error: {}\n", error);
    return exit_status::error;
  }
  const bool one = jobs.size() == 1;
  if (!one && (!plot.empty() || !reportDir.empty())) {
    fmt::print(stderr, "error: --plot and --report take one record and channel ({} given)\n",
               jobs.size());
    return exit_status::error;
  }
  // A picture that cannot be written is refused before any block goes to a node.
  std::string unwritable = plot.empty() ? "" : plot::checkPath(plot);
  if (unwritable.empty() && !reportDir.empty()) unwritable = html_report::checkDir(reportDir);
  if (!unwritable.empty()) {
    fmt::print(stderr, "error: {}\n", unwritable);
    return exit_status::error;
  }
  options.progress = ::isatty(STDERR_FILENO) != 0;
  // Signals are kept only where an output shows them: memory stays a few blocks and the
  // record's own length otherwise.
  if (signals || (one && output.json))
    options.keep = evaluate::Keep::everything;
  else if (one && (!plot.empty() || !reportDir.empty()))
    options.keep = evaluate::Keep::plotted;
  else
    options.keep = evaluate::Keep::figures;
  FILE* text = output.json ? stderr : stdout;
  evaluate::Summary summary;
  nlohmann::json records = nlohmann::json::array();
  const int status = evaluate::runAll(options, jobs, [&](evaluation::Record& record) {
    if (one) {
      fmt::print(
          text, "{}",
          evaluate::table(record, blockRows || record.blocks.size() <= evaluate::listedBlocks));
      if (output.json)
        records.push_back(evaluate::toJson(record, options.keep == evaluate::Keep::everything));
      std::string failed;
      if (!output.csv.empty() && !evaluate::writeCsv(output.csv, record, failed)) {
        fmt::print(stderr, "error: {}\n", failed);
        return exit_status::error;
      }
      if (!plot.empty()) failed = plot::write(plot, record);
      if (failed.empty() && !reportDir.empty()) failed = html_report::write(reportDir, record);
      if (!failed.empty()) {
        fmt::print(stderr, "error: {}\n", failed);
        return exit_status::error;
      }
      return exit_status::done;
    }
    summary.add(record);
    if (blockRows) summary.addBlocks(record);
    if (output.json) {
      nlohmann::json j = evaluate::toJson(record, options.keep == evaluate::Keep::everything);
      if (!blockRows) j.erase("blocks");
      records.push_back(std::move(j));
    }
    return exit_status::done;
  });
  if (status != exit_status::done) return status;
  if (one) {
    if (output.json) fmt::print("{}\n", records[0].dump(2));
  } else {
    fmt::print(text, "{}", summary.table());
    if (output.json) {
      nlohmann::json j = summary.toJson();
      j["records"] = std::move(records);
      fmt::print("{}\n", j.dump(2));
    }
    if (!output.csv.empty() && !summary.writeCsv(output.csv, error)) {
      fmt::print(stderr, "error: {}\n", error);
      return exit_status::error;
    }
  }
  if (!plot.empty()) fmt::print(stderr, "plot: {}\n", plot);
  if (!reportDir.empty()) fmt::print(stderr, "report: {}\n", reportDir);
  return exit_status::done;
}

int runFilters(double rateHz, const std::string& plot, bool json) {
  const filter_response::Response response = filter_response::compute(rateHz);
  if (json)
    fmt::print("{}\n", filter_response::toJson(response).dump(2));
  else
    fmt::print("{}", filter_response::text(response));
  if (!plot.empty()) {
    if (const std::string error = plot::writeResponse(plot, response); !error.empty()) {
      fmt::print(stderr, "error: {}\n", error);
      return exit_status::error;
    }
    fmt::print(stderr, "plot: {}\n", plot);
  }
  return exit_status::done;
}

int listPorts() {
  std::vector<ports::Port> found = ports::list();
  if (found.empty()) fmt::print(stderr, "no serial ports found\n");
  for (const ports::Port& port : found) {
    std::string line = port.device;
    if (!port.byId.empty()) line += "  " + port.byId;
    if (!port.about.empty()) line += "  (" + port.about + ")";
    fmt::print("{}\n", line);
  }
  fmt::print(stderr,
             "a pty is named by its path (/dev/pts/N), a TCP serial bridge as tcp:HOST:PORT or "
             "socket://HOST:PORT\n");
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
    command->add_flag("--skip-blank", signalOptions.skipBlank,
                      "skip blank lines between samples (otherwise an error: they would shift "
                      "the signal)");
    command->add_flag("--decimal-comma", signalOptions.decimalComma,
                      "numbers are written with a decimal comma (-0,245); CSV fields by ';'");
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

  double filtersRate = 0;
  std::string filtersPlot;
  bool filtersJson = false;
  CLI::App* filtersCommand = app.add_subcommand(
      "filters",
      "the node's two FIR stages from the firmware's taps: gain against frequency, the delay and "
      "the gain at 0 Hz, at a sampling rate");
  filtersCommand->add_option("--rate", filtersRate, "the sampling rate in Hz")
      ->required()
      ->check(CLI::PositiveNumber)
      ->option_text("HZ");
  filtersCommand->add_option("--plot", filtersPlot, "draw the response into FILE (.png or .svg)")
      ->option_text("FILE");
  filtersCommand->add_flag("--json", filtersJson, "the response as JSON on standard output");

  CLI::App* portsCommand =
      app.add_subcommand("ports", "list the serial ports of this machine a node may be on");

  monitor::Options monitorOptions;
  double monitorSeconds = 0;
  std::string monitorLogTime = "run";
  CLI::App* monitorCommand = app.add_subcommand(
      "monitor",
      "watch a node's line: show every byte both ways, in hex and as text, through a pty that "
      "programs use in the port's place; sends nothing of its own");
  monitorCommand
      ->add_option("--port", monitorOptions.port,
                   fmt::format("the node's port, as for send (default: ${})", portVariable))
      ->option_text("PORT");
  CLI::Option* monitorSecondsOption =
      monitorCommand->add_option("--seconds", monitorSeconds, "stop after this long")
          ->check(secondsCheck(false))
          ->option_text("SECONDS");
  monitorCommand->add_option("--log", monitorOptions.logPath, "also write the line log to FILE")
      ->option_text("FILE");
  monitorCommand
      ->add_option("--log-time", monitorLogTime, "stamp lines: seconds (run) or UTC time (wall)")
      ->check(CLI::IsMember({"run", "wall"}))
      ->option_text("run|wall");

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
                                   "port, as the last run recorded); bytes beyond {2} sent before "
                                   "the node reads are lost",
                                   exchange::earlyBytes, exchange::nodeBusyAfterReply,
                                   wire::receiveRingBytes))
          ->check(secondsCheck(true))
          ->option_text("SECONDS");
  send->add_option("--log", sendOptions.logPath,
                   "write every chunk each way to FILE: seconds, > or <, count, the bytes")
      ->option_text("FILE");
  send->add_option("--save-reply", sendOptions.saveReplyPath,
                   "write the raw reply bytes to FILE (several back to back), for decode")
      ->option_text("FILE");
  send->add_flag("--hex", sendOptions.hex, "show a hex trace of the line on standard error");
  send->add_option(
          "--gap", sendOptions.gap,
          fmt::format("seconds added to every hold (default 0: the node's {:.1f} s after "
                      "a reply, on a clock {}% slow, plus {:.1f} s for this machine)",
                      wire::busyAfterReplySeconds, wire_format::clockTolerancePermille / 10,
                      exchange::schedulingAllowance))
      ->check(secondsCheck(true))
      ->option_text("SECONDS");
  send->add_option("--retries", sendOptions.retries,
                   "send a request that got no reply at all again, this often, once the node has "
                   "dropped it (default 1)")
      ->check(CLI::Range(0, 10))
      ->option_text("N");
  std::string logTime = "run";
  send->add_option("--log-time", logTime,
                   "stamp --log and --hex lines with seconds since the start (run) or the UTC "
                   "time of day (wall)")
      ->check(CLI::IsMember({"run", "wall"}))
      ->option_text("run|wall");
  addSignalOptions(send);
  addOutputOptions(send,
                   "write the decoded replies as a JSON array, one object per signal, on standard "
                   "output (the summary goes to standard error)",
                   "write index,level,value for every coefficient to FILE (with several signals "
                   "a leading reply column counts them from 1)");
  send->footer(fmt::format(
      "Verification: a request of {} samples overwrites all of the node's input, so its only "
      "right\nreply is the model's: send fails (exit 3) on any other. A shorter request is "
      "verified when the\nnode's input is known (this run or the port's state), else only "
      "warned about (--pad makes a full block).\n"
      "Hold: the node reads a request {:.1f} s after its last reply (on a 5 % slow clock, plus "
      "1 s); send\nremembers that per port in {} and holds the first request until then "
      "(every\nbyte, for {:.1f} s, after a failed exchange; after a run killed in a request "
      "until the node has\ndropped it). Bytes that arrive before a request's last byte is "
      "sent are stale and dropped.\n"
      "Ctrl-C, SIGTERM, SIGHUP: during a hold the tool exits at once; during a request the "
      "first finishes\nit and reads its reply (node stays in step), a second quits at once. "
      "All exit 130.\n{}",
      wire::maxSamples, exchange::nodeBusyAfterReply, port_state::directory().string(),
      exchange::nodeResyncAfterReply, report::jsonHelp));

  std::vector<std::string> evaluateRecords;
  evaluate::Options evaluateOptions;
  bool evaluateBlocks = false;
  bool evaluateSignals = false;
  int evaluateBits = 0;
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
      ->add_option("RECORD", evaluateRecords,
                   "records: one number per line or a CSV column ('-' for standard input), WFDB "
                   "(NAME.hea), EDF/EDF+, or a directory with a RECORDS file or .hea files; "
                   "each needs a gap-free run of at least one block of 1024 samples")
      ->required();
  evaluateCommand
      ->add_option("--port", evaluatePort,
                   "a real node (as send: serial device, tcp:HOST:PORT, socket://HOST:PORT), its "
                   "replies verified against the model; without it the model answers")
      ->option_text("PORT");
  evaluateCommand
      ->add_option(
          "--hop", evaluateOptions.hop,
          fmt::format("samples from one block's start to the next; the default {0} is the "
                      "longest at which every sample but a run's last {1} is recovered (each "
                      "block determines only its first {0}); 1024 is the cheapest cover",
                      evaluate::coveringHop(), evaluate::blockLength - evaluate::coveringHop()))
      ->check(CLI::Range(1, evaluate::blockLength))
      ->option_text(fmt::format("N (1..1024, default {})", evaluate::coveringHop()));
  evaluateCommand
      ->add_option("--channel", channel,
                   "the channel of a record with several, by number (from 1) or name; 'all' "
                   "evaluates each")
      ->option_text("C|all");
  evaluateCommand
      ->add_option(
          "--from", evaluateOptions.from,
          "start at sample sN (N from 0) or at the time [[hh:]mm:]ss[.s] (so 90 is 90 s), as the "
          "WFDB tools take them")
      ->option_text("WHERE");
  evaluateCommand
      ->add_option("--to", evaluateOptions.to, "end before sample sN or the time [[hh:]mm:]ss[.s]")
      ->option_text("WHERE");
  CLI::Option* bitsOption =
      evaluateCommand
          ->add_option("--bits", evaluateBits,
                       "bits a sample of a text record was stored with, for the CR in bits "
                       "(WFDB and EDF records state theirs)")
          ->check(CLI::Range(1, 64))
          ->option_text("N");
  evaluateCommand->add_flag("--blocks", evaluateBlocks,
                            fmt::format("a row per block too: in the table of a record of "
                                        "more than {} blocks, and with several records or "
                                        "channels in the CSV and JSON",
                                        evaluate::listedBlocks));
  evaluateCommand->add_flag("--signals", evaluateSignals,
                            "with several records or channels: the signals in the JSON too");
  evaluateCommand
      ->add_option("--column", column,
                   "read column N (from 1) of a comma-separated file, or the column with this "
                   "name in its first line")
      ->check(columnCheck())
      ->option_text("N|NAME");
  evaluateCommand->add_flag("--skip-header", signalOptions.skipHeader,
                            "skip lines before the first number");
  double textRate = 0;
  CLI::Option* textRateOption =
      evaluateCommand->add_option("--rate", textRate, "a text or CSV record's sampling rate (Hz)")
          ->check(CLI::PositiveNumber)
          ->option_text("HZ");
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
                   "write the evaluation as JSON on standard output, a single record's signals "
                   "included (the table goes to standard error)",
                   "write one row of figures per block and one for the record to FILE (several "
                   "records: one per record and channel and the totals)");
  evaluateCommand->footer([] { return evaluate::figuresHelp(); });

  beats::CommandOptions beatsOptions;
  CLI::App* beatsCommand = app.add_subcommand(
      "beats", "find the QRS complexes of a record and score them against its annotations");
  beatsCommand->add_option("RECORD", beatsOptions.record, "the record (as evaluate reads it)")
      ->required();
  beatsCommand
      ->add_option("--annotations", beatsOptions.annotations,
                   "score against the reference annotation file NAME.EXT beside the record "
                   "(e.g. atr): Se = TP/(TP+FN), +P = TP/(TP+FP), matches within 150 ms, "
                   "a learning period at the start left unscored (ANSI/AAMI EC57)")
      ->option_text("EXT");
  beatsCommand->add_option("--channel", beatsOptions.channel, "the channel, by number or name")
      ->option_text("C");
  beatsCommand
      ->add_option("--learning", beatsOptions.match.learningSeconds,
                   "seconds at the start left unscored (a record no longer is scored whole)")
      ->check(secondsCheck(true))
      ->default_val(beatsOptions.match.learningSeconds)
      ->option_text("SECONDS (default 300)");
  beatsCommand->add_flag("--list", beatsOptions.list, "also list each beat's sample number");
  beatsCommand->add_flag("--json", beatsOptions.json,
                         "the report as JSON, the reference and found beats' sample numbers "
                         "included");

  // --version anywhere, also after a subcommand, as other tools take it.
  for (int a = 1; a < argc; ++a) {
    if (std::string_view(argv[a]) == "--version") {
      fmt::print("sigcomp-host {}\n", SIGCOMP_HOST_VERSION);
      return exit_status::done;
    }
  }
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
    evaluateOptions.paths = evaluateRecords;
    if (channel == "all")
      evaluateOptions.allChannels = true;
    else
      evaluateOptions.read.channel = channel;
    if (bitsOption->count() > 0) evaluateOptions.bits = evaluateBits;
    evaluateOptions.read.text = signalOptions;
    if (textRateOption->count() > 0) evaluateOptions.read.rateHz = textRate;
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
    return runEvaluate(evaluateOptions, output, plot, reportDir, evaluateBlocks, evaluateSignals);
  }
  if (portsCommand->parsed()) return listPorts();
  if (monitorCommand->parsed()) {
    if (monitorOptions.port.empty()) {
      const char* fromEnvironment = std::getenv(portVariable);
      if (fromEnvironment) monitorOptions.port = fromEnvironment;
    }
    if (monitorOptions.port.empty()) {
      fmt::print(stderr, "error: no port: give --port or set {}\n", portVariable);
      return exit_status::error;
    }
    if (monitorSecondsOption->count() > 0) monitorOptions.seconds = monitorSeconds;
    monitorOptions.wallClock = monitorLogTime == "wall";
    return monitor::run(monitorOptions);
  }
  if (beatsCommand->parsed()) {
    const beats::CommandResult found = beats::runCommand(beatsOptions);
    if (!found.ok) fmt::print(stderr, "error: {}\n", found.error);
    fmt::print("{}", found.text);
    return found.ok ? exit_status::done : exit_status::error;
  }
  if (filtersCommand->parsed()) return runFilters(filtersRate, filtersPlot, filtersJson);

  sendOptions.logWallClock = logTime == "wall";
  if (timeoutOption->count() > 0) sendOptions.timeout = timeout;
  if (firstHoldOption->count() > 0) sendOptions.firstHold = firstHold;
  if (sendOptions.port.empty()) {
    const char* fromEnvironment = std::getenv(portVariable);
    if (fromEnvironment) {
      sendOptions.port = fromEnvironment;
      sendOptions.portFrom = portVariable;
    }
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
  Stream stream(output);
  sendOptions.onResult = [&stream](const report::Exchange& done) { stream.add(done); };
  const int status = send::run(requests, sendOptions, exchanges);
  const std::string failed =
      exchanges.size() < requests.size() ? requests[exchanges.size()].name : "";
  return stream.finish(status, failed);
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
