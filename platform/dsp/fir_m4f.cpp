// Cortex-M4F FIR kernels: the same outputs and histories as fir_portable.cpp, bit for bit.
// The inner kernels (fir_m4f.S, written by gen_fir_m4f.py) compute eight outputs at a time
// for the chain's tap counts, each in its own accumulator in ascending k from +0.0 with a
// rounded product and a rounded sum per tap; here they are fed whole windows. Windows that
// reach into the history are read from the state, with just enough of the block copied
// behind it; the rest straight from the block. Other tap counts and the few outputs left
// over take the plain loop.
#include <cstring>

#include "dsp.h"

extern "C" {
// y[8g + r] = sum over k ascending of c[k] * s[8g + r + k], r = 0..7, g < groups.
void fir_m4f_taps101_x8(const float32_t* c, const float32_t* s, float32_t* y, uint32_t groups);
void fir_m4f_taps8_x8(const float32_t* c, const float32_t* s, float32_t* y, uint32_t groups);
// 8 taps over s = h[0..6] ++ x: y[m] = sum over k ascending of c[k] * s[2m + k],
// m < 4 * groups, groups >= 1; y may be x itself.
void fir_m4f_taps8_even_x4(const float32_t* c, const float32_t* h, const float32_t* x, float32_t* y,
                           uint32_t groups);
}

namespace {
using GroupKernel = void (*)(const float32_t*, const float32_t*, float32_t*, uint32_t);

constexpr uint32_t groupOutputs = 8;

GroupKernel groupKernel(uint32_t numTaps) {
  if (numTaps == 101) return fir_m4f_taps101_x8;
  if (numTaps == 8) return fir_m4f_taps8_x8;
  return nullptr;
}

float32_t windowSum(const float32_t* c, const float32_t* window, uint32_t numTaps) {
  float32_t acc = 0.0F;
  for (uint32_t k = 0; k < numTaps; ++k) {
    const float32_t product = c[k] * window[k];
    acc = acc + product;
  }
  return acc;
}

// Outputs y[0..count-1] of the windows starting at s[0..count-1].
void windows(GroupKernel kernel, const float32_t* c, uint32_t numTaps, const float32_t* s,
             float32_t* y, uint32_t count) {
  const uint32_t groups = count / groupOutputs;
  if (groups != 0) kernel(c, s, y, groups);
  for (uint32_t n = groups * groupOutputs; n < count; ++n) y[n] = windowSum(c, s + n, numTaps);
}

// The newest historyLength values of s = history ++ block, with the block's first
// min(blockSize, historyLength) values already behind the history in s.
void keepHistory(float32_t* s, const float32_t* block, uint32_t historyLength, uint32_t blockSize) {
  if (blockSize >= historyLength) {
    std::memcpy(s, block + blockSize - historyLength, historyLength * sizeof(float32_t));
  } else {
    std::memmove(s, s + blockSize, historyLength * sizeof(float32_t));
  }
}

// The portable order for tap counts without an inner kernel.
void plainFilter(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize, uint32_t step) {
  const uint32_t historyLength = S->numTaps - 1U;
  float32_t* const s = S->pState;
  std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));
  for (uint32_t n = 0; n < blockSize; n += step) {
    pDst[n / step] = windowSum(S->pCoeffs, s + n, S->numTaps);
  }
  std::memmove(s, s + blockSize, historyLength * sizeof(float32_t));
}
}  // namespace

void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  const uint32_t numTaps = S->numTaps;
  const GroupKernel kernel = groupKernel(numTaps);
  if (kernel == nullptr) {
    plainFilter(S, pSrc, pDst, blockSize, 1);
    return;
  }
  const uint32_t historyLength = numTaps - 1U;
  float32_t* const s = S->pState;
  const float32_t* const c = S->pCoeffs;

  // Outputs whose windows reach into the history, rounded up to whole groups, come from
  // the state; later windows lie inside the block.
  const uint32_t roundedHistory = (historyLength + groupOutputs - 1) / groupOutputs * groupOutputs;
  const uint32_t fromState = blockSize < roundedHistory ? blockSize : roundedHistory;
  std::memcpy(s + historyLength, pSrc, fromState * sizeof(float32_t));
  windows(kernel, c, numTaps, s, pDst, fromState);
  if (blockSize > fromState) {
    windows(kernel, c, numTaps, pSrc + (fromState - historyLength), pDst + fromState,
            blockSize - fromState);
  }
  keepHistory(s, pSrc, historyLength, blockSize);
}

void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize) {
  const uint32_t historyLength = S->numTaps - 1U;
  float32_t* const s = S->pState;
  if (blockSize < historyLength)
    std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));
  keepHistory(s, pSrc, historyLength, blockSize);
}

void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize) {
  constexpr uint32_t evenTaps = 8;
  constexpr uint32_t evenHistory = evenTaps - 1;
  constexpr uint32_t samplesPerGroup = 8;  // four kept outputs
  // From two groups on, the kept outputs stay behind every sample still to be read, and
  // behind the new history, when they overwrite the block in place.
  if (S->numTaps != evenTaps || blockSize < 2 * samplesPerGroup) {
    plainFilter(S, pSrc, pDst, blockSize, 2);
    return;
  }
  float32_t* const s = S->pState;
  const float32_t* const c = S->pCoeffs;
  const uint32_t groups = blockSize / samplesPerGroup;
  fir_m4f_taps8_even_x4(c, s, pSrc, pDst, groups);
  for (uint32_t n = groups * samplesPerGroup; n < blockSize; n += 2) {
    pDst[n / 2] = windowSum(c, pSrc + (n - evenHistory), evenTaps);
  }
  std::memcpy(s, pSrc + blockSize - evenHistory, evenHistory * sizeof(float32_t));
}
