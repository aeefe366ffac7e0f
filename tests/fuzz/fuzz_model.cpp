// The model's fast path against the full simulation of the board on arbitrary streams:
// the same reply bytes, the same verdict on how the input ended.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.h"

namespace {
// A few requests per input: the full simulation pays every byte and pause.
constexpr std::size_t maxInput = 40000;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "model fault: %s\n", what.c_str());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > maxInput) return -1;
  const std::span<const uint8_t> stream(data, size);
  const model::Result fast = model::run(stream);
  const model::Result full = model::runSimulated(stream);
  if (fast.replies.size() != full.replies.size()) {
    fault("the fast path sent " + std::to_string(fast.replies.size()) + " bytes, the board " +
          std::to_string(full.replies.size()));
  }
  for (std::size_t i = 0; i < fast.replies.size(); ++i) {
    if (fast.replies[i] != full.replies[i]) fault("replies differ at byte " + std::to_string(i));
  }
  if (fast.clean != full.clean || fast.problem != full.problem) {
    fault("verdicts differ: \"" + fast.problem + "\" against \"" + full.problem + "\"");
  }
  return 0;
}
