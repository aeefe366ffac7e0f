// The serial ports a node may be on, from the system's device names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ports {

struct Port {
  std::string device;  ///< /dev/ttyUSB0
  std::string byId;    ///< its /dev/serial/by-id name, a name that survives replugging
  std::string about;   ///< what the system says of it: USB maker and product, else the driver
};

/// USB adapters, USB modems, on-board UARTs and Bluetooth serial ports under `sysTty`
/// (normally /sys/class/tty); a ttyS with no UART behind it is left out.
std::vector<Port> list(const std::filesystem::path& sysTty = "/sys/class/tty",
                       const std::filesystem::path& byId = "/dev/serial/by-id");

}  // namespace ports
