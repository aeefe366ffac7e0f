// sigcomp-host decode: a captured reply (or several back to back) checked and decoded.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "evaluate.h"
#include "exit_status.h"
#include "options.h"
#include "reconstruct.h"
#include "report.h"
#include "verify.h"
#include "wire.h"

namespace cli {
namespace {

std::vector<uint8_t> readAll(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// send's fields that a captured reply has no value for are there as null, so that one
// reader takes both.
nlohmann::json decodedJson(const report::Exchange& exchange) {
  nlohmann::json j = report::toJson(exchange);
  for (const char* field : {"samples", "request_bytes", "ratio", "padded"})
    if (!j.contains(field)) j[field] = nullptr;
  return j;
}

int emit(const std::vector<report::Exchange>& exchanges, const OutputOptions& output) {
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

// The rebuilt blocks, one value a line (blocks one after another), or added to the JSON.
int emitRebuilt(const std::vector<report::Exchange>& exchanges, const OutputOptions& output) {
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
int runDecode(const std::string& path, const OutputOptions& output, bool rebuilt) {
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

}  // namespace

Command addDecode(CLI::App& tool) {
  struct State {
    std::string replyFile;
    OutputOptions output;
    bool rebuilt = false;
  };
  auto state = std::make_shared<State>();
  CLI::App* command =
      tool.add_subcommand("decode", "check and decode a captured reply (or several back to back)");
  command
      ->add_option("REPLY_FILE", state->replyFile,
                   "reply bytes as the node sent them ('-' for standard input)")
      ->required();
  state->output.add(command,
                    "write the decoded replies as JSON on standard output (the summary goes to "
                    "standard error)",
                    "write index,level,value for every coefficient to FILE");
  command->add_flag("--reconstruct", state->rebuilt,
                    "print the rebuilt block of each reply, one value a line (with --json: a "
                    "\"rebuilt\" array in each object); states the recoverable span");
  command->footer(report::jsonHelp);
  return {command, [state] { return runDecode(state->replyFile, state->output, state->rebuilt); }};
}

}  // namespace cli
