// FIR kernel for x86-64 hosts: several outputs at once, one output per SIMD lane. Each
// lane sums its own output over ascending k from +0.0, a rounded product then a rounded
// sum per tap, exactly as the portable kernel in dsp_portable.cpp: only independent outputs share
// an instruction, so every output keeps its bits. Nothing here may fuse a product into
// its sum (the build passes -ffp-contract=off). The widest lanes the processor has are
// chosen once, at the first call; without AVX2 it is the portable kernel. The wavelet
// passes' even outputs go through the same lanes, and the soft threshold and the
// maximum have lanes too.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp.h"
#include "dsp_portable.h"
#include "fir_plain.h"
#include "threshold_plain.h"

namespace {

using Lanes16 = float __attribute__((vector_size(64)));
using Lanes8 = float __attribute__((vector_size(32)));

// Outputs y[0 .. Groups * lanes - 1] of the windows starting at s[0...].
template <class Lanes, std::size_t Groups>
[[gnu::always_inline]] inline void outputs(const float32_t* c, uint32_t numTaps, const float32_t* s,
                                           float32_t* y) {
  constexpr std::size_t width = sizeof(Lanes) / sizeof(float32_t);
  Lanes acc[Groups] = {};  // +0.0 in every lane
  for (uint32_t k = 0; k < numTaps; ++k) {
    // Unrolled, so the sums stay in registers.
#pragma GCC unroll 8
    for (std::size_t g = 0; g < Groups; ++g) {
      Lanes window;
      std::memcpy(&window, s + k + g * width, sizeof window);
      const Lanes product = c[k] * window;
      acc[g] = acc[g] + product;
    }
  }
#pragma GCC unroll 8
  for (std::size_t g = 0; g < Groups; ++g) std::memcpy(y + g * width, &acc[g], sizeof acc[g]);
}

// Groups lane groups at a time: enough that the adders stay busy while each sum waits
// for its previous addition (two adders of three or four cycles' latency want six to
// eight sums in flight), and few enough that the sums, the broadcast tap and a window
// stay in registers: 8 of 32 with AVX-512, 8 of 16 with AVX2.
template <class Lanes, std::size_t Groups>
[[gnu::always_inline]] inline void filter(const float32_t* c, uint32_t numTaps, const float32_t* s,
                                          float32_t* y, uint32_t count) {
  constexpr uint32_t width = sizeof(Lanes) / sizeof(float32_t);
  constexpr uint32_t wide = static_cast<uint32_t>(Groups) * width;
  uint32_t n = 0;
  for (; n + wide <= count; n += wide) outputs<Lanes, Groups>(c, numTaps, s + n, y + n);
  for (; n + 2 * width <= count; n += 2 * width) outputs<Lanes, 2>(c, numTaps, s + n, y + n);
  for (; n + width <= count; n += width) outputs<Lanes, 1>(c, numTaps, s + n, y + n);
  for (; n < count; ++n) {
    float32_t acc = 0.0F;
    for (uint32_t k = 0; k < numTaps; ++k) {
      const float32_t product = c[k] * s[n + k];
      acc = acc + product;
    }
    y[n] = acc;
  }
}

__attribute__((target("avx512f"))) void filter16(const float32_t* c, uint32_t numTaps,
                                                 const float32_t* s, float32_t* y, uint32_t count) {
  filter<Lanes16, 8>(c, numTaps, s, y, count);
}

__attribute__((target("avx2"))) void filter8(const float32_t* c, uint32_t numTaps,
                                             const float32_t* s, float32_t* y, uint32_t count) {
  filter<Lanes8, 8>(c, numTaps, s, y, count);
}

using Filter = void (*)(const float32_t*, uint32_t, const float32_t*, float32_t*, uint32_t);
using Kernel = void (*)(const arm_fir_instance_f32*, const float32_t*, float32_t*, uint32_t);

template <Filter filterLanes>
void firInLanes(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                uint32_t blockSize) {
  const uint32_t numTaps = S->numTaps;
  const uint32_t historyLength = numTaps - 1U;
  float32_t* const s = S->pState;

  // The block goes behind the history, so every window is one contiguous run of s.
  std::memcpy(s + historyLength, pSrc, blockSize * sizeof(float32_t));
  filterLanes(S->pCoeffs, numTaps, s, pDst, blockSize);
  // The newest numTaps-1 inputs are the next call's history; the ranges overlap when
  // the block is shorter than the history.
  std::memmove(s, s + blockSize, historyLength * sizeof(float32_t));
}

// The even outputs: every output of a stretch of s in lanes, the odd ones then dropped.
// Twice the products of the even ones alone, but contiguous windows, no gathering, and
// the short wavelet filters leave the lanes idle otherwise. The stretch is copied into
// one run of memory a chunk at a time, so s never needs the whole block behind the
// history.
constexpr uint32_t evenChunk = 512;       // outputs of s per chunk, even
constexpr uint32_t evenMaxHistory = 255;  // longer filters take the portable kernel

// y[j / 2] = all[j] for the even j < count: the even elements of two lane groups at a
// time, then one by one.
__attribute__((target("avx512f"))) void evens16(const float32_t* all, float32_t* y,
                                                uint32_t count) {
  uint32_t j = 0;
  for (; j + 32 <= count; j += 32) {
    Lanes16 a;
    Lanes16 b;
    std::memcpy(&a, all + j, sizeof a);
    std::memcpy(&b, all + j + 16, sizeof b);
    const Lanes16 even =
        __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    std::memcpy(y + j / 2, &even, sizeof even);
  }
  for (; j < count; j += 2) y[j / 2] = all[j];
}

__attribute__((target("avx2"))) void evens8(const float32_t* all, float32_t* y, uint32_t count) {
  uint32_t j = 0;
  for (; j + 16 <= count; j += 16) {
    Lanes8 a;
    Lanes8 b;
    std::memcpy(&a, all + j, sizeof a);
    std::memcpy(&b, all + j + 8, sizeof b);
    const Lanes8 even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    std::memcpy(y + j / 2, &even, sizeof even);
  }
  for (; j < count; j += 2) y[j / 2] = all[j];
}

using Evens = void (*)(const float32_t*, float32_t*, uint32_t);

template <Filter filterLanes, Evens evensLanes>
void evenInLanes(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  const uint32_t numTaps = S->numTaps;
  const uint32_t historyLength = numTaps - 1U;
  if (historyLength > evenMaxHistory) {
    portable::fir_even_outputs_f32(S, pSrc, pDst, blockSize);
    return;
  }
  const float32_t* const history = S->pState;
  float32_t window[evenMaxHistory + evenChunk];
  float32_t all[evenChunk];
  for (uint32_t n = 0; n < blockSize; n += evenChunk) {
    const uint32_t count = blockSize - n < evenChunk ? blockSize - n : evenChunk;
    // window = s[n .. n + historyLength + count - 1], s = history ++ block.
    const uint32_t fromHistory = n < historyLength ? historyLength - n : 0;
    std::memcpy(window, history + n, fromHistory * sizeof(float32_t));
    std::memcpy(window + fromHistory, pSrc + (n + fromHistory - historyLength),
                (historyLength + count - fromHistory) * sizeof(float32_t));
    filterLanes(S->pCoeffs, numTaps, window, all, count);
    evensLanes(all, pDst + n / 2, count);
  }
  firPlain::keepHistory(S->pState, historyLength, pSrc, blockSize);
}

// The soft threshold in lanes: both candidates and both comparisons in every lane, then
// selections, so no branch depends on a detail's sign (noise, so a branch would miss
// half the time). The same operations on the same operands as the plain loop.
template <class Lanes>
[[gnu::always_inline]] inline void thresholdLanes(const float32_t* src, float32_t t, float32_t* dst,
                                                  uint32_t count) {
  constexpr uint32_t width = sizeof(Lanes) / sizeof(float32_t);
  const float32_t minusT = -t;
  uint32_t i = 0;
  for (; i + width <= count; i += width) {
    Lanes x;
    std::memcpy(&x, src + i, sizeof x);
    const Lanes down = x - t;
    const Lanes up = x + t;
    const auto positive = x > 0.0F;
    const auto inside = positive ? (x < t) : (x > minusT);
    const Lanes shrunk = positive ? down : up;
    const Lanes zero = {};
    const Lanes y = inside ? zero : shrunk;
    std::memcpy(dst + i, &y, sizeof y);
  }
  for (; i < count; ++i) dst[i] = thresholdPlain::one(src[i], t);
}

__attribute__((target("avx512f"))) void threshold16(const float32_t* src, float32_t t,
                                                    float32_t* dst, uint32_t count) {
  thresholdLanes<Lanes16>(src, t, dst, count);
}

__attribute__((target("avx2"))) void threshold8(const float32_t* src, float32_t t, float32_t* dst,
                                                uint32_t count) {
  thresholdLanes<Lanes8>(src, t, dst, count);
}

using Threshold = void (*)(const float32_t*, float32_t, float32_t*, uint32_t);

// The maximum in lanes. A lane's maximum instruction is the scan's step itself (x > m ?
// x : m, so a NaN element keeps m), which gives the largest value; the scan then stops
// at the first element equal to it, which is the answer with its own bits (the first of
// equal maxima, and of +0.0 and -0.0). A NaN first element is the scan's answer.
__attribute__((target("avx2"))) void max8(const float32_t* src, uint32_t count, float32_t* result,
                                          uint32_t* index) {
  constexpr uint32_t width = 8;
  if (count < 2 * width || std::isnan(src[0])) {
    portable::arm_max_f32(src, count, result, index);
    return;
  }
  __m256 lanes = _mm256_set1_ps(src[0]);
  uint32_t i = 0;
  for (; i + width <= count; i += width) lanes = _mm256_max_ps(_mm256_loadu_ps(src + i), lanes);
  alignas(32) float32_t each[width];
  _mm256_store_ps(each, lanes);
  float32_t largest = each[0];
  for (const float32_t x : each) largest = x > largest ? x : largest;
  for (; i < count; ++i) largest = src[i] > largest ? src[i] : largest;

  const __m256 wanted = _mm256_set1_ps(largest);
  uint32_t at = 0;
  for (; at + width <= count; at += width) {
    const auto equal = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(src + at), wanted, _CMP_EQ_OQ)));
    if (equal != 0) {
      at += static_cast<uint32_t>(__builtin_ctz(equal));
      break;
    }
  }
  while (!(src[at] == largest)) ++at;  // in the tail; the largest value is one of them
  *result = src[at];
  *index = at;
}

using Max = void (*)(const float32_t*, uint32_t, float32_t*, uint32_t*);

struct Kernels {
  Kernel fir;
  Kernel even;
  Threshold threshold;
  Max max;
};

// Without AVX2 the portable kernels themselves: lanes of four would not pay for a third
// variant to keep bit-exact.
Kernels widest() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) {
    return {firInLanes<filter16>, evenInLanes<filter16, evens16>, threshold16, max8};
  }
  if (__builtin_cpu_supports("avx2"))
    return {firInLanes<filter8>, evenInLanes<filter8, evens8>, threshold8, max8};
  return {portable::arm_fir_f32, portable::fir_even_outputs_f32, portable::soft_threshold_f32,
          portable::arm_max_f32};
}

const Kernels& kernels() {
  static const Kernels chosen = widest();
  return chosen;
}

}  // namespace

void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize) {
  kernels().fir(S, pSrc, pDst, blockSize);
}

void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize) {
  kernels().even(S, pSrc, pDst, blockSize);
}

void soft_threshold_f32(const float32_t* pSrc, float32_t threshold, float32_t* pDst,
                        uint32_t blockSize) {
  kernels().threshold(pSrc, threshold, pDst, blockSize);
}

// Nothing to gain in lanes: the reference's own.
void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize) {
  portable::fir_history_f32(S, pSrc, blockSize);
}

void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex) {
  kernels().max(pSrc, blockSize, pResult, pIndex);
}
