// sigcomp-host model: requests on standard input answered as a fresh node would.
#include <fmt/format.h>

#include <cstdio>
#include <span>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "model.h"

namespace cli {
namespace {

// A large block of the input at a time through one node, each block's replies written
// as they are answered: a stream of a thousand requests is megabytes.
int runModel() {
  model::Node node;
  std::vector<uint8_t> input(std::size_t{1} << 20);
  std::vector<uint8_t> replies;
  for (;;) {
    const std::size_t got = std::fread(input.data(), 1, input.size(), stdin);
    replies.clear();
    node.feed(std::span(input.data(), got), replies);
    if (!replies.empty() &&
        std::fwrite(replies.data(), 1, replies.size(), stdout) != replies.size()) {
      fmt::print(stderr, "error: cannot write the replies\n");
      return exit_status::error;
    }
    if (got < input.size()) break;
  }
  if (std::ferror(stdin) != 0) {
    fmt::print(stderr, "error: cannot read the requests\n");
    return exit_status::error;
  }
  if (std::fflush(stdout) != 0) {
    fmt::print(stderr, "error: cannot write the replies\n");
    return exit_status::error;
  }
  if (node.pendingBytes() != 0) {
    fmt::print(stderr, "error: {}\n", model::unfinishedRequest(node.pendingBytes()));
    return exit_status::error;
  }
  return exit_status::done;
}

}  // namespace

Command addModel(CLI::App& tool) {
  CLI::App* command =
      tool.add_subcommand("model",
                          "answer requests on standard input as a fresh node would, "
                          "replies on standard output (exit 1 if the input ends inside a request)");
  return {command, runModel};
}

}  // namespace cli
