// sigcomp-host request: the request bytes for a signal file on standard output.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "exit_status.h"
#include "options.h"
#include "requests.h"

namespace cli {

Command addRequest(CLI::App& tool) {
  struct State {
    std::string signal;
    SignalOptions options;
  };
  auto state = std::make_shared<State>();
  CLI::App* command =
      tool.add_subcommand("request", "write the request bytes for SIGNAL on standard output");
  command
      ->add_option("SIGNAL", state->signal,
                   "signal file, one number per line ('-' for standard input)")
      ->required();
  state->options.add(command);
  return {
      command, [state] {
        auto request = loadRequest(state->signal, state->options.resolved(), state->options.pad);
        if (!request) return exit_status::error;
        const std::vector<uint8_t>& bytes = request->bytes;
        // fwrite must not see the null data() of an empty vector
        const bool written =
            (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) &&
            std::fflush(stdout) == 0;
        if (!written) {
          fmt::print(stderr, "error: cannot write the request\n");
          return exit_status::error;
        }
        return exit_status::done;
      }};
}

}  // namespace cli
