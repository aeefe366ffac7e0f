#include "options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "exchange.h"
#include "wire.h"

namespace cli {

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

void SignalOptions::add(CLI::App* command, Set set) {
  command
      ->add_option("--column", column,
                   "read column N (from 1) of a comma-separated file, or the column with this "
                   "name in its first line")
      ->check(columnCheck())
      ->option_text("N|NAME");
  command->add_flag("--skip-header", file.skipHeader, "skip lines before the first number");
  if (set == Set::textRecord) return;
  command->add_flag("--skip-blank", file.skipBlank,
                    "skip blank lines between samples (otherwise an error: they would shift "
                    "the signal)");
  command->add_flag("--decimal-comma", file.decimalComma,
                    "numbers are written with a decimal comma (-0,245); CSV fields by ';'");
  command->add_flag("--allow-nonfinite", file.allowNonfinite,
                    "send NaN and infinities (the node takes them, but its reply then says "
                    "nothing about the signal)");
  command->add_flag("--pad", pad,
                    fmt::format("add zeros up to {} samples: a full block's reply depends on "
                                "it alone and is verified",
                                wire::maxSamples));
}

signal_file::Options SignalOptions::resolved() const {
  signal_file::Options out = file;
  if (!column.empty()) {
    if (std::all_of(column.begin(), column.end(), [](char c) { return c >= '0' && c <= '9'; }))
      out.column = std::stoi(column);
    else
      out.columnName = column;
  }
  return out;
}

void OutputOptions::add(CLI::App* command, const char* jsonHelp, const char* csvHelp) {
  command->add_flag("--json", json, jsonHelp);
  command->add_option("--csv", csv, csvHelp)->option_text("FILE");
}

void ExchangeOptions::add(CLI::App* command, Help help) {
  const bool full = help == Help::full;
  timeoutOption_ =
      command
          ->add_option("--timeout", timeout,
                       full ? "seconds to wait for each reply after its request is sent "
                              "(default: computed from the request and reply sizes and the "
                              "node's pauses)"
                            : "with --port: as send --timeout")
          ->check(secondsCheck(false))
          ->option_text("SECONDS");
  firstHoldOption_ =
      command
          ->add_option(
              "--first-hold", firstHold,
              full ? fmt::format(
                         "seconds to hold back all but {0} bytes of the first request (default: "
                         "until {1:.1f} s after the node's last reply on this port, as the last "
                         "run recorded); bytes beyond {2} sent before the node reads are lost",
                         exchange::earlyBytes, exchange::nodeBusyAfterReply, wire::receiveRingBytes)
                   : std::string("with --port: as send --first-hold"))
          ->check(secondsCheck(true))
          ->option_text("SECONDS");
  command
      ->add_option("--log", log,
                   full ? "write every chunk each way to FILE: seconds, > or <, count, the bytes"
                        : "with --port: as send --log")
      ->option_text("FILE");
}

bool ExchangeOptions::given() const {
  return timeoutOption_->count() + firstHoldOption_->count() > 0 || !log.empty();
}

void ExchangeOptions::applyTo(send::Options& node) const {
  node.logPath = log;
  if (timeoutOption_->count() > 0) node.timeout = timeout;
  if (firstHoldOption_->count() > 0) node.firstHold = firstHold;
}

}  // namespace cli
