// The locks other programs on a port honour: the lock file under /var/lock (or /run/lock)
// that serial programs write for a device, and for a TCP bridge an advisory lock of our
// own, keyed by the port's identity so that every spelling of it meets the same lock.
#pragma once

#include <memory>
#include <string>

namespace port_lock {

class Lock {
 public:
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  /// Takes the locks for `port`. Throws serial::LinkError when another program holds one;
  /// returns a lock that holds nothing where the lock directory cannot be written.
  static std::unique_ptr<Lock> take(const std::string& port);

 private:
  Lock() = default;
  std::string lockFile_;  // removed when released; "" for none
  int fd_ = -1;           // an advisory lock held open; -1 for none
};

/// The system lock file for a serial device: LCK.. and its name under /dev, '/' as '_'.
std::string lockFileName(const std::string& resolvedDevice);

}  // namespace port_lock
