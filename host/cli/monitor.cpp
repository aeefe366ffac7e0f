// sigcomp-host monitor: every byte on a node's line shown, through a pty in its place.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands.h"
#include "exit_status.h"
#include "monitor.h"
#include "options.h"

namespace cli {

Command addMonitor(CLI::App& tool) {
  struct State {
    monitor::Options options;
    double seconds = 0;
    std::string logTime = "run";
    CLI::Option* secondsOption = nullptr;
  };
  auto state = std::make_shared<State>();
  CLI::App* command = tool.add_subcommand(
      "monitor",
      "watch a node's line: show every byte both ways, in hex and as text, through a pty that "
      "programs use in the port's place; sends nothing of its own");
  command
      ->add_option("--port", state->options.port,
                   fmt::format("the node's port, as for send (default: ${})", portVariable))
      ->option_text("PORT");
  state->secondsOption = command->add_option("--seconds", state->seconds, "stop after this long")
                             ->check(secondsCheck(false))
                             ->option_text("SECONDS");
  command->add_option("--log", state->options.logPath, "also write the line log to FILE")
      ->option_text("FILE");
  command->add_option("--log-time", state->logTime, "stamp lines: seconds (run) or UTC time (wall)")
      ->check(CLI::IsMember({"run", "wall"}))
      ->option_text("run|wall");
  return {command, [state] {
            monitor::Options options = state->options;
            if (options.port.empty()) {
              const char* fromEnvironment = std::getenv(portVariable);
              if (fromEnvironment) options.port = fromEnvironment;
            }
            if (options.port.empty()) {
              fmt::print(stderr, "error: no port: give --port or set {}\n", portVariable);
              return exit_status::error;
            }
            if (state->secondsOption->count() > 0) options.seconds = state->seconds;
            options.wallClock = state->logTime == "wall";
            return monitor::run(options);
          }};
}

}  // namespace cli
