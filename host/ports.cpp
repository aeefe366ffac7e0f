#include "ports.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace ports {
namespace fs = std::filesystem;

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
    found.push_back({"/dev/" + name, driver});
  }
  for (const auto& entry : fs::directory_iterator(byId, error)) {
    const fs::path target = fs::weakly_canonical(entry.path(), error);
    for (Port& port : found) {
      if (port.device == target.string()) port.about = entry.path().filename().string();
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Port& a, const Port& b) { return a.device < b.device; });
  return found;
}

}  // namespace ports
