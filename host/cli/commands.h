// The subcommands: each adds itself and its options to the tool, and runs once parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace cli {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;  ///< the exit status
};

Command addModel(CLI::App& tool);
Command addTaps(CLI::App& tool);
Command addRequest(CLI::App& tool);
Command addDecode(CLI::App& tool);
Command addFilters(CLI::App& tool);
Command addPorts(CLI::App& tool);
Command addMonitor(CLI::App& tool);
Command addSend(CLI::App& tool);
Command addEvaluate(CLI::App& tool);
Command addBeats(CLI::App& tool);

}  // namespace cli
