// What several subcommands take, defined once: the signal file's options, the output
// options, and the exchange options of a real node.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "send.h"
#include "signal_file.h"

namespace cli {

inline constexpr const char* portVariable = "SIGCOMP_PORT";

/// Short messages: CLI11's own range checks print the largest double in full.
CLI::Validator secondsCheck(bool zeroAllowed);
CLI::Validator columnCheck();

struct SignalOptions {
  signal_file::Options file;
  std::string column;
  bool pad = false;
  /// All of them (request, send), or only those a text record takes as well (evaluate).
  enum class Set { signal, textRecord };
  void add(CLI::App* command, Set set = Set::signal);
  /// The options with --column read as a number or a name.
  signal_file::Options resolved() const;
};

struct OutputOptions {
  bool json = false;
  std::string csv;
  void add(CLI::App* command, const char* jsonHelp, const char* csvHelp);
};

/// --timeout, --first-hold and --log: how the exchanges with a node go.
struct ExchangeOptions {
  double timeout = 0;
  double firstHold = 0;
  std::string log;
  /// send's full help, or evaluate's pointer to it.
  enum class Help { full, asSend };
  void add(CLI::App* command, Help help);
  bool given() const;
  void applyTo(send::Options& node) const;

 private:
  CLI::Option* timeoutOption_ = nullptr;
  CLI::Option* firstHoldOption_ = nullptr;
};

}  // namespace cli
