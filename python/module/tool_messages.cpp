#include "tool_messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "arguments.h"

namespace sigcomp_py {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  std::string name = (std::filesystem::temp_directory_path() / "sigcomp-stderr-XXXXXX").string();
  file_ = ::mkstemp(name.data());
  if (file_ < 0)
    throw std::runtime_error(std::string("cannot catch the tool's messages: ") +
                             std::strerror(errno));
  ::unlink(name.c_str());
  saved_ = ::dup(STDERR_FILENO);
  if (saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
    const int why = errno;
    if (saved_ >= 0) ::close(saved_);
    ::close(file_);
    throw std::runtime_error(std::string("cannot catch the tool's messages: ") +
                             std::strerror(why));
  }
}

StderrCapture::~StderrCapture() {
  if (saved_ >= 0) finish();
}

std::string StderrCapture::finish() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
  std::string text;
  if (::lseek(file_, 0, SEEK_SET) == 0) {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(file_, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(file_);
  file_ = -1;
  return text;
}

Messages splitMessages(const std::string& text) {
  Messages out;
  std::string* current = nullptr;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool continuation = !line.empty() && line.front() == ' ' && current != nullptr;
    if (continuation) {
      *current += "\n";
      *current += line;
      continue;
    }
    constexpr std::string_view error = "error: ";
    constexpr std::string_view warning = "warning: ";
    if (line.substr(0, error.size()) == error) {
      out.errors.emplace_back(line.substr(error.size()));
      current = &out.errors.back();
    } else if (line.substr(0, warning.size()) == warning) {
      out.warnings.emplace_back(line.substr(warning.size()));
      current = &out.warnings.back();
    } else {
      current = nullptr;
      if (line.empty()) continue;
      out.other += line;
      out.other += "\n";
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
