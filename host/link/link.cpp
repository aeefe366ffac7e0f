#include "link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "port_lock.h"
#include "wire.h"

namespace serial {
namespace {

std::string errnoText() {
  return std::strerror(errno);
}

int openDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw LinkError(fmt::format("{}: no such port", path));
    if (errno == EBUSY) throw LinkError(fmt::format("{}: port busy", path));
    throw LinkError(fmt::format("{}: cannot open: {}", path, errnoText()));
  }
  // Two programs on one port would each take half of the reply.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw LinkError(fmt::format("{}: port busy (another program holds it)", path));
    throw LinkError(fmt::format("{}: cannot lock: {}", path, std::strerror(error)));
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    throw LinkError(fmt::format("{}: not a serial device: {}", path, std::strerror(errno)));
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  static_assert(wire_format::lineBaud == 115200,
                "termios names each line rate: change B115200 too");
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    ::close(fd);
    throw LinkError(fmt::format("{}: cannot set {} 8N1: {}", path, wire_format::lineBaud,
                                std::strerror(errno)));
  }
  // What is left from an earlier exchange stays queued: the exchange drops it as stale and
  // holds until a node that was still answering reads again.
  return fd;
}

int openTcp(const std::string& address, const std::string& rest) {
  std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
    throw LinkError(fmt::format("{}: expected tcp:HOST:PORT or socket://HOST:PORT", address));
  }
  std::string host = rest.substr(0, colon);
  std::string port = rest.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);  // tcp:[::1]:5555
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    throw LinkError(fmt::format("{}: {}", address, ::gai_strerror(rc)));
  }
  int fd = -1;
  int error = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw LinkError(fmt::format("{}: cannot connect: {}", address, std::strerror(error)));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

std::string tcpAddress(const std::string& port) {
  for (std::string_view prefix : {"tcp:", "socket://"}) {
    if (port.rfind(prefix, 0) == 0) return port.substr(prefix.size());
  }
  return "";
}

std::unique_ptr<Link> Link::open(const std::string& port) {
  const bool tcp = port.rfind("tcp:", 0) == 0 || port.rfind("socket://", 0) == 0;
  // A bridge is locked before it is connected: a second connection may take its bytes.
  std::shared_ptr<port_lock::Lock> lock;
  if (tcp) lock = port_lock::Lock::take(port);
  int fd = tcp ? openTcp(port, tcpAddress(port)) : openDevice(port);
  std::unique_ptr<Link> link(new Link(fd, port));
  if (!tcp)
    link->lock_ = port_lock::Lock::take(port);
  else
    link->lock_ = std::move(lock);
  return link;
}

Link::~Link() {
  ::close(fd_);
}

void Link::checkStop() const {
  if (stop_ && stop_()) throw Stopped(fmt::format("{}: stopped", name_));
}

void Link::writePaced(std::span<const uint8_t> bytes,
                      const std::function<void(std::size_t)>& progress,
                      const std::function<void(std::span<const uint8_t>)>& arrived) {
  using std::chrono::duration;
  const auto start = Clock::now();
  const auto perByte =
      std::chrono::duration_cast<Clock::duration>(duration<double>(wire::byteSeconds));
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    checkStop();
    if (arrived) {
      if (std::vector<uint8_t> in = readPending(); !in.empty()) arrived(in);
    }
    // Bytes the line would have carried by now; a short burst per wake-up is what a UART FIFO sees
    // too.
    auto elapsed = Clock::now() - start;
    std::size_t due =
        std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(elapsed / perByte) + 1);
    if (due > sent) {
      ssize_t n = ::write(fd_, bytes.data() + sent, due - sent);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        throw LinkError(
            fmt::format("{}: write failed after {} bytes: {}", name_, sent, errnoText()));
      }
      if (n > 0) {
        if (tap_) tap_(true, bytes.subspan(sent, static_cast<std::size_t>(n)));
        sent += static_cast<std::size_t>(n);
        if (progress) progress(sent);
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
      continue;
    }
    std::this_thread::sleep_until(start + perByte * static_cast<Clock::rep>(sent));
  }
}

void Link::dropInput() {
  ::tcflush(fd_, TCIFLUSH);  // a device's buffer; a socket has none and says so
  uint8_t chunk[256];
  while (::read(fd_, chunk, sizeof chunk) > 0) {
  }
}

std::vector<uint8_t> Link::readPending() {
  std::vector<uint8_t> got;
  uint8_t chunk[512];
  while (true) {
    // A raw tty reads 0 when nothing is there: ask first, as readSome does.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return got;
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      if (tap_) tap_(false, std::span(chunk, static_cast<std::size_t>(n)));
      got.insert(got.end(), chunk, chunk + n);
      continue;
    }
    if (n == 0) throw LinkError(fmt::format("{}: the other end closed the link", name_));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return got;
    throw LinkError(fmt::format("{}: read failed: {}", name_, errnoText()));
  }
}

std::size_t Link::readSome(std::span<uint8_t> into, Clock::time_point deadline) {
  while (true) {
    checkStop();
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 100)));
    if (rc < 0 && errno != EINTR)
      throw LinkError(fmt::format("{}: poll failed: {}", name_, errnoText()));
    if (rc <= 0) continue;
    ssize_t n = ::read(fd_, into.data(), into.size());
    if (n > 0) {
      if (tap_) tap_(false, into.first(static_cast<std::size_t>(n)));
      return static_cast<std::size_t>(n);
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      throw LinkError(fmt::format("{}: the other end closed the link", name_));
    }
  }
}

}  // namespace serial
