// sigcomp-host: speak the node's request/reply protocol from a PC.
#include <fmt/format.h>
#include <malloc.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "commands.h"
#include "exit_status.h"

namespace {

int runCli(int argc, char** argv) {
  CLI::App app{
      "sigcomp-host: send signals to a sigcomp node, check, decode and rebuild its replies, and\n"
      "evaluate whole records through it (or its model).\n"
      "Exit status: 0 done, 1 error (usage, file, port, time-out), 2 a reply breaks the\n"
      "format, 3 a reply is not the model's for its request, 130 interrupted (Ctrl-C)."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "sigcomp-host " SIGCOMP_HOST_VERSION);
  // In the order --help lists them.
  const std::vector<cli::Command> commands = {
      cli::addModel(app),    cli::addTaps(app),  cli::addRequest(app), cli::addDecode(app),
      cli::addFilters(app),  cli::addPorts(app), cli::addMonitor(app), cli::addSend(app),
      cli::addEvaluate(app), cli::addBeats(app)};

  // --version anywhere, also after a subcommand, as other tools take it.
  for (int a = 1; a < argc; ++a) {
    if (std::string_view(argv[a]) == "--version") {
      fmt::print("sigcomp-host {}\n", SIGCOMP_HOST_VERSION);
      return exit_status::done;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    fmt::print(stderr, "error: {}\nRun with --help for more information.\n", e.what());
    return exit_status::error;
  }
  for (const cli::Command& command : commands)
    if (command.app->parsed()) return command.run();
  return exit_status::error;  // require_subcommand(1) leaves no way here
}

}  // namespace

int main(int argc, char** argv) {
  // An evaluation frees and takes again windows of samples and blocks' signals all run
  // long: kept by the allocator rather than handed back to the system, they are not
  // faulted in anew each time.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  try {
    return runCli(argc, argv);
  } catch (const std::exception& e) {
    std::fputs("error: ", stderr);
    std::fputs(e.what(), stderr);
    std::fputs("\n", stderr);
  } catch (...) {
    std::fputs("error: unexpected failure\n", stderr);
  }
  return exit_status::error;
}
