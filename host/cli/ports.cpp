// sigcomp-host ports: the serial ports of this machine a node may be on.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "ports.h"

namespace cli {
namespace {

int listPorts() {
  std::vector<ports::Port> found = ports::list();
  if (found.empty()) fmt::print(stderr, "no serial ports found\n");
  for (const ports::Port& port : found) {
    std::string line = port.device;
    if (!port.byId.empty()) line += "  " + port.byId;
    if (!port.about.empty()) line += "  (" + port.about + ")";
    fmt::print("{}\n", line);
  }
  fmt::print(stderr,
             "a pty is named by its path (/dev/pts/N), a TCP serial bridge as tcp:HOST:PORT or "
             "socket://HOST:PORT\n");
  return exit_status::done;
}

}  // namespace

Command addPorts(CLI::App& tool) {
  return {tool.add_subcommand("ports", "list the serial ports of this machine a node may be on"),
          listPorts};
}

}  // namespace cli
