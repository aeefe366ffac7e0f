// sigcomp-host send: signals to a node, each reply checked, verified and decoded.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "exchange.h"
#include "exit_status.h"
#include "options.h"
#include "port_state.h"
#include "report.h"
#include "requests.h"
#include "send.h"
#include "wire.h"

namespace cli {
namespace {

// send's results as they arrive: the summary at once, the JSON array element by element
// (closed also when a later request fails, with that request marked), the CSV rewritten
// whole after each, so a failure keeps every earlier verified result.
class Stream {
 public:
  explicit Stream(const OutputOptions& output) : output_(output) {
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
  const OutputOptions& output_;
  std::vector<report::Exchange> done_;
  std::size_t elements_ = 0;
  std::string csvError_;
};

struct State {
  std::vector<std::string> signals;
  send::Options options;
  ExchangeOptions exchange;
  std::string logTime = "run";
  SignalOptions signal;
  OutputOptions output;
};

int runSend(const State& state) {
  send::Options options = state.options;
  state.exchange.applyTo(options);
  options.logWallClock = state.logTime == "wall";
  if (options.port.empty()) {
    const char* fromEnvironment = std::getenv(portVariable);
    if (fromEnvironment) {
      options.port = fromEnvironment;
      options.portFrom = portVariable;
    }
  }
  if (options.port.empty()) {
    fmt::print(stderr, "error: no port: give --port or set {} (sigcomp-host ports lists them)\n",
               portVariable);
    return exit_status::error;
  }
  const std::vector<std::string>& signals = state.signals;
  if (signals.size() > 1 && std::count(signals.begin(), signals.end(), "-") > 0) {
    fmt::print(stderr, "error: '-' (standard input) can only be the one signal\n");
    return exit_status::error;
  }
  std::vector<send::Request> requests;
  for (const auto& path : signals) {
    auto loaded = loadRequest(path, state.signal.resolved(), state.signal.pad);
    if (!loaded) return exit_status::error;
    requests.push_back(std::move(*loaded));
  }
  std::vector<report::Exchange> exchanges;
  Stream stream(state.output);
  options.onResult = [&stream](const report::Exchange& done) { stream.add(done); };
  const int status = send::run(requests, options, exchanges);
  const std::string failed =
      exchanges.size() < requests.size() ? requests[exchanges.size()].name : "";
  return stream.finish(status, failed);
}

}  // namespace

Command addSend(CLI::App& tool) {
  auto state = std::make_shared<State>();
  send::Options& options = state->options;
  CLI::App* command = tool.add_subcommand(
      "send",
      "send signals to a node, one request each, check the replies and verify them against the "
      "model, and decode them");
  command
      ->add_option(
          "SIGNAL", state->signals,
          fmt::format("signal files, one number per line ('-' for standard input); at most {} "
                      "samples each",
                      wire::maxSamples))
      ->required();
  command
      ->add_option("--port", options.port,
                   fmt::format("serial device (/dev/ttyACM0, a pty), tcp:HOST:PORT or "
                               "socket://HOST:PORT (default: ${})",
                               portVariable))
      ->option_text("PORT");
  command->add_flag("--compare", options.compare,
                    "say for each reply whether it equals the model's byte for byte, short "
                    "requests too (compared with a fresh node's reply)");
  state->exchange.add(command, ExchangeOptions::Help::full);
  command
      ->add_option("--save-reply", options.saveReplyPath,
                   "write the raw reply bytes to FILE (several back to back), for decode")
      ->option_text("FILE");
  command->add_flag("--hex", options.hex, "show a hex trace of the line on standard error");
  command
      ->add_option(
          "--gap", options.gap,
          fmt::format("seconds added to every hold (default 0: the node's {:.1f} s after "
                      "a reply, on a clock {}% slow, plus {:.1f} s for this machine)",
                      wire::busyAfterReplySeconds, wire_format::clockTolerancePermille / 10,
                      exchange::schedulingAllowance))
      ->check(secondsCheck(true))
      ->option_text("SECONDS");
  command
      ->add_option("--retries", options.retries,
                   "send a request that got no reply at all again, this often, once the node has "
                   "dropped it (default 1)")
      ->check(CLI::Range(0, 10))
      ->option_text("N");
  command
      ->add_option("--log-time", state->logTime,
                   "stamp --log and --hex lines with seconds since the start (run) or the UTC "
                   "time of day (wall)")
      ->check(CLI::IsMember({"run", "wall"}))
      ->option_text("run|wall");
  state->signal.add(command);
  state->output.add(command,
                    "write the decoded replies as a JSON array, one object per signal, on "
                    "standard output (the summary goes to standard error)",
                    "write index,level,value for every coefficient to FILE (with several "
                    "signals a leading reply column counts them from 1)");
  command->footer(fmt::format(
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
  return {command, [state] { return runSend(*state); }};
}

}  // namespace cli
