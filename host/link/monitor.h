// Watching a node's line: the port opened and locked, a pty offered in its place, and
// every byte that crosses between them shown both ways, in hex and as text. Nothing of
// its own is sent.
#pragma once

#include <optional>
#include <string>

#include "diagnostics.h"

namespace monitor {

struct Options {
  std::string port;
  std::optional<double> seconds;       ///< stop after this long; until Ctrl-C otherwise
  bool wallClock = false;              ///< stamp lines with the UTC time of day
  std::string logPath;                 ///< also write the line log there
  diag::Reporter* reporter = nullptr;  ///< the tool's standard error when unset
};

/// Runs until Ctrl-C (or `seconds`); returns an exit status.
int run(const Options& options);

}  // namespace monitor
