#include "trace.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace trace {

Trace::Trace(const std::string& logPath, bool hex, bool wallClock)
    : hex_(hex), wallClock_(wallClock), start_(serial::Clock::now()) {
  if (logPath.empty()) return;
  log_.reset(std::fopen(logPath.c_str(), "w"));
  if (!log_)
    throw serial::LinkError(
        fmt::format("{}: cannot write the log: {}", logPath, std::strerror(errno)));
  fmt::print(log_.get(),
             "# sigcomp-host line log: {}, > host to node, < node to host, byte count, the "
             "bytes\n",
             wallClock ? "UTC time of day" : "seconds since the port opened");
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
  const std::string at = stamp(pendingFirst_);
  const char* direction = pendingToNode_ ? ">" : "<";
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pending_.data()),
                                 pending_.size());
  if (log_) {
    fmt::print(log_.get(), "{} {} {} {}\n", at, direction, bytes.size(), escaped(bytes));
    std::fflush(log_.get());
  }
  std::size_t& offset = offset_[pendingToNode_ ? 1 : 0];
  if (hex_)
    fmt::print(stderr, "{}",
               hexLines(bytes, fmt::format("{:>10} {} ", at, direction).c_str(), offset));
  offset += bytes.size();
  pending_.clear();
}

std::string Trace::stamp(serial::Clock::time_point at) const {
  if (!wallClock_) return fmt::format("{:.6f}", std::chrono::duration<double>(at - start_).count());
  const auto wall =
      std::chrono::system_clock::now() -
      std::chrono::duration_cast<std::chrono::system_clock::duration>(serial::Clock::now() - at);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  return fmt::format("{:02}:{:02}:{:02}.{:06}", utc.tm_hour, utc.tm_min, utc.tm_sec,
                     micros % 1000000);
}

void Trace::note(const std::string& text) {
  flush();
  const std::string at = stamp(serial::Clock::now());
  if (log_) {
    fmt::print(log_.get(), "# {} {}\n", at, text);
    std::fflush(log_.get());
  }
  if (hex_) fmt::print(stderr, "{:>10} # {}\n", at, text);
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
