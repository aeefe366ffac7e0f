#include "monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>

#include "diagnostics.h"
#include "exit_status.h"
#include "interrupt.h"
#include "link.h"
#include "trace.h"

namespace monitor {
namespace {

// Writes all of `bytes` to `fd`, waiting while it is full; false when it is gone.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int run(const Options& options) {
  diag::Reporter& out = options.reporter != nullptr ? *options.reporter : diag::standardError();
  std::unique_ptr<serial::Link> link;
  std::unique_ptr<trace::Trace> trace;
  try {
    link = serial::Link::open(options.port);
    trace = std::make_unique<trace::Trace>(options.logPath, true, options.wallClock);
  } catch (const serial::LinkError& e) {
    out.error(e.what());
    return exit_status::error;
  }
  int host = -1;
  int relay = -1;
  char relayName[256] = {};
  if (::openpty(&host, &relay, relayName, nullptr, nullptr) != 0) {
    out.error("cannot open a pty to relay through");
    return exit_status::error;
  }
  termios tio{};
  ::tcgetattr(relay, &tio);
  ::cfmakeraw(&tio);  // the relay passes bytes, it does not echo or translate them
  ::tcsetattr(relay, TCSANOW, &tio);
  ::fcntl(host, F_SETFL, ::fcntl(host, F_GETFL) | O_NONBLOCK);
  out.plain(
      fmt::format("monitor: watching {}; programs that talk to the node use {} instead (> "
                  "host to node, < node to host); Ctrl-C stops",
                  options.port, relayName));
  interrupt::install();
  const auto end = options.seconds
                       ? std::optional(serial::Clock::now() +
                                       std::chrono::duration_cast<serial::Clock::duration>(
                                           std::chrono::duration<double>(*options.seconds)))
                       : std::nullopt;
  uint8_t buffer[4096];
  int status = exit_status::done;
  while (!interrupt::stopNow() && (!end || serial::Clock::now() < *end)) {
    pollfd fds[2] = {{link->descriptor(), POLLIN, 0}, {host, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) {
      trace->flush();
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = ::read(link->descriptor(), buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        out.plain(fmt::format("monitor: {}: the other end closed the link", options.port));
        status = exit_status::error;
        break;
      }
      if (n > 0) {
        const std::span<const uint8_t> bytes(buffer, static_cast<std::size_t>(n));
        trace->record(false, bytes);
        writeAll(host, bytes);  // nobody on the relay: the bytes are only shown
      }
    }
    // POLLHUP alone: no program has the relay open now.
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t n = ::read(host, buffer, sizeof buffer);
      if (n > 0) {
        const std::span<const uint8_t> bytes(buffer, static_cast<std::size_t>(n));
        trace->record(true, bytes);
        if (!writeAll(link->descriptor(), bytes)) {
          out.plain(fmt::format("monitor: {}: write failed", options.port));
          status = exit_status::error;
          break;
        }
      }
    } else if ((fds[1].revents & POLLHUP) != 0) {
      ::usleep(20000);
    }
  }
  trace->flush();
  ::close(host);
  ::close(relay);
  return status;
}

}  // namespace monitor
