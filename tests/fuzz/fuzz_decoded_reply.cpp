// evaluate's way through the model without text against the text path on any block: the
// input's doubles, repeated to fill a block, must give the same stored samples as their
// fields and the same reply as checkReply of the model's records.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoded_reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::size_t given = size / sizeof(double);
  if (given == 0) return -1;
  std::vector<double> block(wire::maxSamples);
  for (std::size_t i = 0; i < block.size(); ++i)
    std::memcpy(&block[i], data + (i % given) * sizeof(double), sizeof(double));
  const std::string why = decoded_check::difference(block);
  if (!why.empty()) {
    std::fprintf(stderr, "decoded reply fault: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
