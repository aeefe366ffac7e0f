// Where evaluate's pictures come from: the plot and the HTML report writers. Until
// they are built in, asking for either is an error before any work is done.
#pragma once

#include <string>

#include "evaluation.h"

namespace evaluate_outputs {

constexpr bool built = false;
constexpr const char* notBuilt =
    "--plot and --report are not built into this sigcomp-host (no plot writer linked)";

/// Both return "" on success or an error message.
inline std::string writePlot(const std::string& /*path*/, const evaluation::Record& /*record*/) {
  return notBuilt;
}
inline std::string writeReport(const std::string& /*dir*/, const evaluation::Record& /*record*/) {
  return notBuilt;
}

}  // namespace evaluate_outputs
