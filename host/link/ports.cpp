#include "ports.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace ports {
namespace fs = std::filesystem;
namespace {

std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A USB adapter's maker and product, from the first device above the tty that has them.
std::string usbDescription(const fs::path& device) {
  std::error_code error;
  fs::path at = fs::canonical(device, error);
  for (int up = 0; !error && up < 5 && at.has_parent_path() && at != at.root_path(); ++up) {
    if (fs::exists(at / "product", error)) {
      std::string about = firstLine(at / "manufacturer");
      if (!about.empty()) about += ' ';
      about += firstLine(at / "product");
      return about;
    }
    at = at.parent_path();
  }
  return "";
}

}  // namespace

std::vector<Port> list(const fs::path& sysTty, const fs::path& byId) {
  std::vector<Port> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sysTty, error)) {
    const std::string name = entry.path().filename().string();
    const fs::path device = entry.path() / "device";
    if (!fs::exists(device, error)) continue;  // virtual terminals, ptys
    std::string driver;
    if (fs::is_symlink(device / "driver", error))
      driver = fs::read_symlink(device / "driver", error).filename().string();
    // The PC's ttyS0..31 all exist; one without a UART behind it has type 0 (unknown).
    if (name.rfind("ttyS", 0) == 0) {
      std::ifstream type(entry.path() / "type");
      int uart = 0;
      if (!(type >> uart) || uart == 0) continue;
    }
    if (driver == "port") driver.clear();  // the serial core's generic name says nothing
    const std::string usb = usbDescription(device);
    found.push_back({"/dev/" + name, "", usb.empty() ? driver : usb});
  }
  for (const auto& entry : fs::directory_iterator(byId, error)) {
    // The link's own target (by-id links are relative, "../../ttyUSB0"), not resolved
    // further: the device is named as /dev lists it.
    fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    if (target.is_relative()) target = (entry.path().parent_path() / target).lexically_normal();
    for (Port& port : found) {
      if (port.device == target.string()) port.byId = entry.path().string();
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Port& a, const Port& b) { return a.device < b.device; });
  return found;
}

}  // namespace ports
