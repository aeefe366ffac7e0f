// send: requests over a link, each reply read, checked and verified against the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "link.h"
#include "report.h"

namespace send {

struct Request {
  std::string name;         ///< the signal, for messages
  std::size_t samples = 0;  ///< in the signal
  std::size_t padded = 0;   ///< zeros added after them
  std::vector<uint8_t> bytes;
};

struct Options {
  std::string port;
  std::string portFrom;             ///< the environment variable the port came from, for messages
  bool compare = false;             ///< byte-for-byte check also of short requests
  std::optional<double> timeout;    ///< seconds per reply; computed when unset
  std::optional<double> firstHold;  ///< overrides the hold the port's state gives
  double gap = 0;                   ///< seconds added to every hold, for a slow node or line
  int retries = 1;                  ///< a request lost without a reply is sent again this often
  bool logWallClock = false;        ///< the log and hex trace stamped with the time of day
  std::string logPath;              ///< raw bytes each way with timestamps
  std::string saveReplyPath;        ///< raw replies back to back
  bool hex = false;                 ///< hex trace on standard error
  /// In front of the progress line of request r (from 0), when set.
  std::function<std::string(std::size_t r)> progressLabel;
  /// Installs the tool's Ctrl-C handler; a program with its own (Python) leaves it off.
  bool interrupts = true;
  /// Where errors, warnings and notes go; the tool's standard error when unset.
  diag::Reporter* reporter = nullptr;
  /// The progress line, on a terminal; a caller with messages of its own leaves it off.
  bool progress = true;
  /// Called with each verified (or checked) result as it arrives, before the next request.
  std::function<void(const report::Exchange&)> onResult;
};

/// Runs the exchanges; `exchanges` gets one entry per request answered, also when a later
/// one fails. Returns an
/// exit status (exit_status, or interrupt::exitStatus). Over `open` when given (a link
/// kept open between runs), else over options.port opened for this run.
int run(const std::vector<Request>& requests, const Options& options,
        std::vector<report::Exchange>& exchanges, serial::Link* open = nullptr);

}  // namespace send
