// The tool's messages as Python sees them. send and evaluate write what they find to
// standard error, as the command line shows it; the module catches that text around
// the call and hands it on: the errors as the exception's message, the warnings as
// Python warnings, the rest to sys.stderr.
#pragma once

#include <string>
#include <vector>

namespace sigcomp_py {

/// Redirects file descriptor 2 into a temporary file for its lifetime. Process-wide:
/// what other threads write to standard error meanwhile is caught too (and handed on).
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Restores standard error and returns what was written to it (the destructor restores
  /// it too, when an exception leaves the capture unfinished).
  std::string finish();

 private:
  int saved_ = -1;
  int file_ = -1;
};

struct Messages {
  std::vector<std::string> errors;    ///< without "error: "; continuation lines kept
  std::vector<std::string> warnings;  ///< without "warning: "
  std::string other;                  ///< notes, verdicts, interruptions: as written
};

/// Splits the tool's standard error into its messages: each starts on a line that does
/// not start with a space, and takes the indented lines after it.
Messages splitMessages(const std::string& text);

/// Hands the warnings on as Python warnings (InexactSampleWarning for samples a field
/// cannot carry exactly, ToolWarning for the rest) and the other lines to sys.stderr.
/// Needs the GIL.
void handOn(const Messages& messages);

/// The errors one after another, for an exception's message; `fallback` when none.
std::string errorText(const Messages& messages, const std::string& fallback);

}  // namespace sigcomp_py
