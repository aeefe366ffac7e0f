// sigcomp-host model: requests on standard input answered as a fresh node would.
#include <fmt/format.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "model.h"

namespace cli {
namespace {

// Feeds `bytes` to `node` and writes the replies they complete; false when they cannot be
// written.
bool answerChunk(model::Node& node, std::span<const uint8_t> bytes, std::vector<uint8_t>& replies) {
  replies.clear();
  node.feed(bytes, replies);
  return replies.empty() ||
         std::fwrite(replies.data(), 1, replies.size(), stdout) == replies.size();
}

constexpr std::size_t modelChunk = std::size_t{1} << 20;

// Standard input when it is a regular file, from its position to its end, mapped: the
// kernel's copy of megabytes of requests into a buffer cost as much as converting their
// fields. Empty when it is no file or cannot be mapped (then it is read).
struct MappedInput {
  void* base = MAP_FAILED;
  std::size_t length = 0;
  std::span<const uint8_t> bytes;

  MappedInput() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0 || at >= st.st_size) return;
    length = static_cast<std::size_t>(st.st_size);
    base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (base == MAP_FAILED) return;
    madvise(base, length, MADV_SEQUENTIAL);
    bytes =
        std::span(static_cast<const uint8_t*>(base), length).subspan(static_cast<std::size_t>(at));
  }
  ~MappedInput() {
    if (base != MAP_FAILED) munmap(base, length);
  }
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;
};

// A large block of the input at a time through one node, each block's replies written
// as they are answered: a stream of a thousand requests is megabytes.
int runModel() {
  model::Node node;
  std::vector<uint8_t> replies;
  const MappedInput mapped;
  for (std::size_t at = 0; at < mapped.bytes.size(); at += modelChunk) {
    if (!answerChunk(node, mapped.bytes.subspan(at, std::min(modelChunk, mapped.bytes.size() - at)),
                     replies)) {
      fmt::print(stderr, "error: cannot write the replies\n");
      return exit_status::error;
    }
  }
  std::vector<uint8_t> input(mapped.bytes.empty() ? modelChunk : 0);
  while (!input.empty()) {
    const std::size_t got = std::fread(input.data(), 1, input.size(), stdin);
    if (!answerChunk(node, std::span(input.data(), got), replies)) {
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
