#include "diagnostics.h"

#include <fmt/core.h>

namespace diag {

std::string printed(const Message& message) {
  const char* prefix = message.kind == Kind::error     ? "error: "
                       : message.kind == Kind::warning ? "warning: "
                       : message.kind == Kind::note    ? "note: "
                                                       : "";
  return fmt::format("{}{}\n", prefix, message.text);
}

void Printer::report(Message message) {
  std::fputs(printed(message).c_str(), to_);
  std::fflush(to_);
}

void Collector::report(Message message) {
  const std::lock_guard<std::mutex> held(lock_);
  messages_.push_back(std::move(message));
}

std::vector<Message> Collector::take() {
  const std::lock_guard<std::mutex> held(lock_);
  return std::exchange(messages_, {});
}

Reporter& standardError() {
  static Printer printer(stderr);
  return printer;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace diag
