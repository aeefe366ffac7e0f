#include "tool_messages.h"

#include "arguments.h"

namespace sigcomp_py {

Messages sortMessages(const std::vector<diag::Message>& messages) {
  Messages out;
  for (const diag::Message& message : messages) {
    switch (message.kind) {
      case diag::Kind::error:
        out.errors.push_back(message.text);
        break;
      case diag::Kind::warning:
        out.warnings.push_back(message.text);
        break;
      case diag::Kind::note:
      case diag::Kind::plain:
        out.other += diag::printed(message);
        break;
    }
  }
  return out;
}

void handOn(const Messages& messages) {
  for (const std::string& w : messages.warnings) {
    const bool inexact = w.find("not reproduced exactly in single precision") != std::string::npos;
    warn(inexact ? types().inexactWarning : types().toolWarning, w);
  }
  if (!messages.other.empty())
    py::module_::import("sys").attr("stderr").attr("write")(messages.other);
}

std::string errorText(const Messages& messages, const std::string& fallback) {
  if (messages.errors.empty()) return fallback;
  std::string out;
  for (const std::string& e : messages.errors) {
    if (!out.empty()) out += "\n";
    out += e;
  }
  return out;
}

}  // namespace sigcomp_py
