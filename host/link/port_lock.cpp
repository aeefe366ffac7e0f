#include "port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "link.h"
#include "port_state.h"

namespace port_lock {
namespace fs = std::filesystem;
namespace {

fs::path lockDirectory() {
  std::error_code error;
  if (fs::is_directory("/var/lock", error)) return "/var/lock";
  return "/run/lock";
}

// Whether the process a lock file names still runs; a file that names none is stale.
bool holderAlive(const fs::path& path, long& pid) {
  pid = 0;
  char text[32] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  pid = std::strtol(text, nullptr, 10);
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The device's lock file, written the way serial programs do: the PID in ten characters
// and a line end. Gives "" when the directory does not let us write.
std::string takeLockFile(const std::string& port, const std::string& device) {
  const fs::path path = lockDirectory() / lockFileName(device);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const std::string pid = fmt::format("{:>10}\n", ::getpid());
      const bool written = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
      ::close(fd);
      if (!written) {
        ::unlink(path.c_str());
        return "";
      }
      return path.string();
    }
    if (errno != EEXIST) return "";  // not writable here: the advisory lock still holds
    long pid = 0;
    if (holderAlive(path, pid))
      throw serial::LinkError(
          fmt::format("{}: port busy: process {} holds it ({})", port, pid, path.string()));
    ::unlink(path.c_str());  // left by a program that is gone
  }
  return "";
}

}  // namespace

std::string lockFileName(const std::string& resolvedDevice) {
  std::string name = resolvedDevice.rfind("/dev/", 0) == 0
                         ? resolvedDevice.substr(5)
                         : fs::path(resolvedDevice).filename().string();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

Lock::~Lock() {
  if (!lockFile_.empty()) ::unlink(lockFile_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Lock> Lock::take(const std::string& port) {
  std::unique_ptr<Lock> lock(new Lock);
  if (!serial::tcpAddress(port).empty()) {
    std::error_code error;
    fs::create_directories(port_state::directory(), error);
    fs::path path = port_state::fileFor(port);
    path.replace_extension(".lock");
    lock->fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock->fd_ >= 0 && ::flock(lock->fd_, LOCK_EX | LOCK_NB) != 0) {
      throw serial::LinkError(
          fmt::format("{}: port busy (another sigcomp-host uses this bridge)", port));
    }
    return lock;
  }
  std::error_code error;
  const fs::path device = fs::canonical(port, error);
  if (!error) lock->lockFile_ = takeLockFile(port, device.string());
  return lock;
}

}  // namespace port_lock
