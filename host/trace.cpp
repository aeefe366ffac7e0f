#include "trace.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace trace {

Trace::Trace(const std::string& logPath, bool hex) : hex_(hex), start_(serial::Clock::now()) {
  if (logPath.empty()) return;
  log_.reset(std::fopen(logPath.c_str(), "w"));
  if (!log_)
    throw serial::LinkError(
        fmt::format("{}: cannot write the log: {}", logPath, std::strerror(errno)));
  fmt::print(log_.get(),
             "# sigcomp-host line log: seconds since the port opened, > host to node, < node to "
             "host, byte count, the bytes\n");
}

void Trace::record(bool toNode, std::span<const uint8_t> bytes) {
  constexpr std::size_t lineBytes = 64;
  const auto now = serial::Clock::now();
  for (uint8_t byte : bytes) {
    if (!pending_.empty() && (pendingToNode_ != toNode || pending_.size() == lineBytes ||
                              now - pendingLast_ > std::chrono::milliseconds(50)))
      flush();
    if (pending_.empty()) {
      pendingToNode_ = toNode;
      pendingFirst_ = now;
    }
    pending_ += static_cast<char>(byte);
    pendingLast_ = now;
  }
}

void Trace::flush() {
  if (pending_.empty()) return;
  const double at = std::chrono::duration<double>(pendingFirst_ - start_).count();
  const char* direction = pendingToNode_ ? ">" : "<";
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pending_.data()),
                                 pending_.size());
  if (log_) {
    fmt::print(log_.get(), "{:.6f} {} {} {}\n", at, direction, bytes.size(), escaped(bytes));
    std::fflush(log_.get());
  }
  std::size_t& offset = offset_[pendingToNode_ ? 1 : 0];
  if (hex_)
    fmt::print(stderr, "{}",
               hexLines(bytes, fmt::format("{:10.6f} {} ", at, direction).c_str(), offset));
  offset += bytes.size();
  pending_.clear();
}

std::string escaped(std::span<const uint8_t> bytes) {
  std::string out = "\"";
  for (uint8_t b : bytes) {
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7f) {
      out += static_cast<char>(b);
    } else {
      out += fmt::format("\\x{:02x}", b);
    }
  }
  return out + "\"";
}

std::string hexLines(std::span<const uint8_t> bytes, const char* prefix, std::size_t offset) {
  std::string out;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    std::string hex;
    std::string text;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        hex += fmt::format("{:02x} ", bytes[i]);
        text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
      } else {
        hex += "   ";
      }
    }
    out += fmt::format("{}{:04x}  {} |{}|\n", prefix, offset + line, hex, text);
  }
  return out;
}

}  // namespace trace
