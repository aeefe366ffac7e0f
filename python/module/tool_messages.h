// The library's messages as Python sees them: a call collects them as values, and the
// module hands them on afterwards: the errors as the exception's message, the warnings
// as Python warnings, the rest to sys.stderr.
#pragma once

#include <string>
#include <vector>

#include "diagnostics.h"

namespace sigcomp_py {

struct Messages {
  std::vector<std::string> errors;    ///< without "error: "; continuation lines kept
  std::vector<std::string> warnings;  ///< without "warning: "
  std::string other;                  ///< notes, verdicts, interruptions: as the tool prints them
};

/// A call's messages sorted by what becomes of them.
Messages sortMessages(const std::vector<diag::Message>& messages);

/// Hands the warnings on as Python warnings (InexactSampleWarning for samples a field
/// cannot carry exactly, ToolWarning for the rest) and the other lines to sys.stderr.
/// Needs the GIL.
void handOn(const Messages& messages);

/// The errors one after another, for an exception's message; `fallback` when none.
std::string errorText(const Messages& messages, const std::string& fallback);

}  // namespace sigcomp_py
