// The plain loops both FIR implementations share: one output in the kernel's order, and
// the history after a call. Internal to platform/dsp.
#pragma once

#include <cstring>

#include "dsp.h"

namespace firPlain {

/// One output of a window that lies in one run of memory.
inline float32_t windowSum(const float32_t* c, const float32_t* window, uint32_t numTaps) {
  float32_t acc = 0.0F;
  for (uint32_t k = 0; k < numTaps; ++k) {
    const float32_t product = c[k] * window[k];
    acc = acc + product;
  }
  return acc;
}

/// Output n of s = history ++ block, read from where each value lies: windows that reach
/// into the history need no copy of the block behind it.
inline float32_t outputAt(const float32_t* c, uint32_t numTaps, const float32_t* history,
                          const float32_t* block, uint32_t n) {
  const uint32_t historyLength = numTaps - 1U;
  if (n >= historyLength) return windowSum(c, block + (n - historyLength), numTaps);
  float32_t acc = 0.0F;
  for (uint32_t k = 0; k < numTaps; ++k) {
    const uint32_t at = n + k;
    const float32_t value = at < historyLength ? history[at] : block[at - historyLength];
    const float32_t product = c[k] * value;
    acc = acc + product;
  }
  return acc;
}

/// Makes history[0..historyLength-1] the newest historyLength values of history ++ block.
inline void keepHistory(float32_t* history, uint32_t historyLength, const float32_t* block,
                        uint32_t blockSize) {
  if (blockSize >= historyLength) {
    std::memcpy(history, block + (blockSize - historyLength), historyLength * sizeof(float32_t));
    return;
  }
  const uint32_t kept = historyLength - blockSize;
  std::memmove(history, history + blockSize, kept * sizeof(float32_t));
  std::memcpy(history + kept, block, blockSize * sizeof(float32_t));
}

}  // namespace firPlain
