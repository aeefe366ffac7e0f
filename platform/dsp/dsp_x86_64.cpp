// FIR kernel for x86-64 hosts: several outputs at once, one output per SIMD lane. Each
// lane sums its own output over ascending k from +0.0, a rounded product then a rounded
// sum per tap, exactly as the portable kernel in dsp_portable.cpp: only independent outputs share
// an instruction, so every output keeps its bits. Nothing here may fuse a product into
// its sum (the build passes -ffp-contract=off). The widest lanes the processor has are
// chosen once, at the first call; without AVX2 it is the portable kernel. With AVX2 the
// long filters run in strands (strandRun) and the wavelet passes' even outputs from the
// input's even and odd halves (evenInHalves8); the soft threshold and the maximum have
// lanes too.
#include <immintrin.h>

#include <algorithm>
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

// Long filters over long blocks in strands: lane i of a vector carries output iL + j of
// a run of 8L outputs, so the window of output vector j at tap k is input row j + k of
// the transposed input (row t = s[t + iL] for i = 0..7), an aligned load. Consecutive
// output vectors then share their windows one tap apart: J sums in registers with their
// J windows, one new row and one broadcast tap per tap for J products and sums, where
// the plain lanes load a window per product (and half of those split across cache lines).
// Every lane still sums its own output over ascending k from +0.0, a rounded product then
// a rounded sum per tap. The transposes in and out are shuffles only.
constexpr uint32_t strandLanes = 8;
constexpr uint32_t strandMaxLength = 128;  // outputs per strand: a 1024-sample block per run
constexpr uint32_t strandMaxTaps = 128;    // rows of the transposed input stay on the stack
constexpr uint32_t strandMinLength = 16;   // shorter runs: the transposes would not pay
constexpr uint32_t strandSums = 7;         // 7 sums, 7 windows and the tap: 15 of the 16 registers

// The 8 x 8 block of rows r[0..7] transposed in place.
__attribute__((target("avx2"), always_inline)) inline void transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Tap k + p of J sums whose windows rotate through w: sum r's window, rows[k + p + r],
// is in w[(p + r) % J], and the one new row goes where the oldest was.
template <uint32_t J>
__attribute__((target("avx2"), always_inline)) inline void strandTap(const float32_t* c, uint32_t k,
                                                                     uint32_t p, const __m256* rows,
                                                                     __m256 (&acc)[J],
                                                                     __m256 (&w)[J]) {
  const __m256 coefficient = _mm256_broadcast_ss(c + k + p);
  w[(p + J - 1) % J] = rows[k + p + J - 1];
#pragma GCC unroll 8
  for (uint32_t r = 0; r < J; ++r) {
    acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(coefficient, w[(p + r) % J]));
  }
  // Each tap's sums and windows stay in their registers: left to itself, the compiler
  // starts later taps early and spills the sums to the stack.
#pragma GCC unroll 8
  for (uint32_t r = 0; r < J; ++r) asm volatile("" : "+x"(acc[r]), "+x"(w[r]));
}

// sums[r] = the sum over k of c[k] * rows[r + k], r < J. Window rows[r + k] is loaded once
// and serves sum r at tap k, sum r - 1 at tap k + 1, ...: unrolled J taps at a time, the
// rotation is only register names.
template <uint32_t J>
__attribute__((target("avx2"), always_inline)) inline void strandSumsOf(const float32_t* c,
                                                                        uint32_t numTaps,
                                                                        const __m256* rows,
                                                                        __m256* sums) {
  __m256 acc[J];
  __m256 w[J];
#pragma GCC unroll 8
  for (uint32_t r = 0; r < J; ++r) acc[r] = _mm256_setzero_ps();  // +0.0 in every lane
#pragma GCC unroll 8
  for (uint32_t r = 0; r + 1 < J; ++r) w[r] = rows[r];
  uint32_t k = 0;
  for (; k + J <= numTaps; k += J) {
#pragma GCC unroll 8
    for (uint32_t p = 0; p < J; ++p) strandTap<J>(c, k, p, rows, acc, w);
  }
#pragma GCC unroll 8
  for (uint32_t p = 0; p < J; ++p) {
    if (k + p >= numTaps) break;
    strandTap<J>(c, k, p, rows, acc, w);
  }
#pragma GCC unroll 8
  for (uint32_t r = 0; r < J; ++r) sums[r] = acc[r];
}

// s = history ++ block, read where each value lies: a whole block's strands need no copy
// of the block behind the history.
struct Stretch {
  const float32_t* history;
  uint32_t historyLength;
  const float32_t* block;

  [[nodiscard]] float32_t at(uint32_t p) const {
    return p < historyLength ? history[p] : block[p - historyLength];
  }
  // s[p .. p + 7]; only the few loads that straddle the two are put together.
  [[nodiscard]] __attribute__((target("avx2"), always_inline)) __m256 eight(uint32_t p) const {
    if (p >= historyLength) return _mm256_loadu_ps(block + (p - historyLength));
    if (p + strandLanes <= historyLength) return _mm256_loadu_ps(history + p);
    alignas(32) float32_t joined[strandLanes];
    for (uint32_t i = 0; i < strandLanes; ++i) joined[i] = at(p + i);
    return _mm256_load_ps(joined);
  }
};

// y[0 .. 8L-1] of the windows starting at s[0...], 16 <= L <= 128, numTaps <= 128.
__attribute__((target("avx2"))) void strandRun(const float32_t* c, uint32_t numTaps,
                                               const Stretch& s, float32_t* y, uint32_t L) {
  const uint32_t rowCount = L + numTaps - 1;
  __m256 rows[strandMaxLength + strandMaxTaps - 1];
  __m256 sums[strandMaxLength];
  uint32_t t = 0;
  // A block of 8 rows reads s[t + 7L .. t + 7L + 7]: within the run while t + 8 <= rowCount.
  for (; t + strandLanes <= rowCount; t += strandLanes) {
    __m256 block[strandLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < strandLanes; ++i) block[i] = s.eight(t + i * L);
    transpose8(block);
#pragma GCC unroll 8
    for (uint32_t q = 0; q < strandLanes; ++q) rows[t + q] = block[q];
  }
  for (; t < rowCount; ++t) {
    alignas(32) float32_t row[strandLanes];
    for (uint32_t i = 0; i < strandLanes; ++i) row[i] = s.at(t + i * L);
    rows[t] = _mm256_load_ps(row);
  }

  // Groups of 6 first, as many as make the rest a whole number of 7s (128 = 5 * 6 + 14 * 7):
  // a smaller group would wait on its additions' latency.
  uint32_t j = 0;
  const uint32_t sixes = (strandSums - L % strandSums) % strandSums;
  if (sixes * (strandSums - 1) <= L) {
    for (; j < sixes * (strandSums - 1); j += strandSums - 1) {
      strandSumsOf<strandSums - 1>(c, numTaps, rows + j, sums + j);
    }
  }
  for (; j + strandSums <= L; j += strandSums) {
    strandSumsOf<strandSums>(c, numTaps, rows + j, sums + j);
  }
  switch (L - j) {
    case 6:
      strandSumsOf<6>(c, numTaps, rows + j, sums + j);
      break;
    case 5:
      strandSumsOf<5>(c, numTaps, rows + j, sums + j);
      break;
    case 4:
      strandSumsOf<4>(c, numTaps, rows + j, sums + j);
      break;
    case 3:
      strandSumsOf<3>(c, numTaps, rows + j, sums + j);
      break;
    case 2:
      strandSumsOf<2>(c, numTaps, rows + j, sums + j);
      break;
    case 1:
      strandSumsOf<1>(c, numTaps, rows + j, sums + j);
      break;
    default:
      break;
  }

  // Back to output order: y[iL + j] is lane i of sums[j].
  j = 0;
  for (; j + strandLanes <= L; j += strandLanes) {
    __m256 block[strandLanes];
#pragma GCC unroll 8
    for (uint32_t q = 0; q < strandLanes; ++q) block[q] = sums[j + q];
    transpose8(block);
#pragma GCC unroll 8
    for (uint32_t i = 0; i < strandLanes; ++i)
      _mm256_storeu_ps(y + std::size_t{i} * L + j, block[i]);
  }
  for (; j < L; ++j) {
    alignas(32) float32_t lanes[strandLanes];
    _mm256_store_ps(lanes, sums[j]);
    for (uint32_t i = 0; i < strandLanes; ++i) y[i * L + j] = lanes[i];
  }
}

// Strands where the filter and the block are long enough, the plain lanes for the rest.
__attribute__((target("avx2"))) void filterStrands8(const float32_t* c, uint32_t numTaps,
                                                    const float32_t* s, float32_t* y,
                                                    uint32_t count) {
  uint32_t n = 0;
  if (numTaps <= strandMaxTaps) {
    while (count - n >= strandLanes * strandMinLength) {
      const uint32_t L = std::min((count - n) / strandLanes, strandMaxLength);
      strandRun(c, numTaps, Stretch{nullptr, 0, s + n}, y + n, L);
      n += strandLanes * L;
    }
  }
  filter<Lanes8, 8>(c, numTaps, s + n, y + n, count - n);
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

// A block that one run of strands covers is read from the history and the block where
// they lie, without the copy behind the history; the rest as the plain lanes take it.
__attribute__((target("avx2"))) void firStrands8(const arm_fir_instance_f32* S,
                                                 const float32_t* pSrc, float32_t* pDst,
                                                 uint32_t blockSize) {
  const uint32_t numTaps = S->numTaps;
  const uint32_t historyLength = numTaps - 1U;
  const uint32_t L = blockSize / strandLanes;
  if (numTaps <= strandMaxTaps && blockSize % strandLanes == 0 && L >= strandMinLength &&
      L <= strandMaxLength) {
    strandRun(S->pCoeffs, numTaps, Stretch{S->pState, historyLength, pSrc}, pDst, L);
    firPlain::keepHistory(S->pState, historyLength, pSrc, blockSize);
    return;
  }
  firInLanes<filterStrands8>(S, pSrc, pDst, blockSize);
}

// The even outputs with AVX-512: every output of a stretch of s in lanes, the odd ones then
// dropped. Twice the products of the even ones alone, but contiguous windows, no gathering, and the
// short wavelet filters leave the lanes idle otherwise. The stretch is copied into one run of
// memory a chunk at a time, so s never needs the whole block behind the history.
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

// The even outputs from the stretch split into its even and odd elements: output 2m's
// tap k reads s[2m + k], element m + k / 2 of the even half (k even) or of the odd half
// (k odd), so eight consecutive even outputs read one contiguous window of a half per
// tap. Half the products of computing every output and dropping the odd ones, the same
// order of taps in every lane. The halves are split straight from the history and the
// block, a chunk of s at a time.
constexpr uint32_t halvesChunk = 1024;  // outputs of s per chunk, even
constexpr uint32_t halfLength = (evenMaxHistory + halvesChunk + 1) / 2;

// even[t] = s[n + 2t], odd[t] = s[n + 2t + 1] for the `length` elements of s from n on,
// s = history ++ block.
__attribute__((target("avx2"))) void splitHalves(const float32_t* history, uint32_t historyLength,
                                                 const float32_t* block, uint32_t n,
                                                 uint32_t length, float32_t* even, float32_t* odd) {
  auto at = [&](uint32_t p) {
    return n + p < historyLength ? history[n + p] : block[n + p - historyLength];
  };
  uint32_t t = 0;
  for (; 2 * t < length && n + 2 * t < historyLength; ++t) {
    even[t] = at(2 * t);
    if (2 * t + 1 < length) odd[t] = at(2 * t + 1);
  }
  // From here on every element lies in the block (when any is left).
  const float32_t* const s = block + (n + 2 * t >= historyLength ? n + 2 * t - historyLength : 0);
  uint32_t v = 0;
  for (; 2 * (t + v) + 16 <= length; v += 8) {
    const __m256 a = _mm256_loadu_ps(s + std::size_t{2} * v);
    const __m256 b = _mm256_loadu_ps(s + std::size_t{2} * v + 8);
    // Within each 128-bit half: a's pair then b's pair; the halves' middle quarters swap.
    const __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(even + t + v, _mm256_castpd_ps(_mm256_permute4x64_pd(
                                       _mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0))));
    _mm256_storeu_ps(odd + t + v, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o),
                                                                         _MM_SHUFFLE(3, 1, 2, 0))));
  }
  for (t += v; 2 * t < length; ++t) {
    even[t] = at(2 * t);
    if (2 * t + 1 < length) odd[t] = at(2 * t + 1);
  }
}

// Even outputs m .. m + 8 Groups - 1 from the halves.
template <std::size_t Groups>
[[gnu::always_inline]] inline void evenOutputs(const float32_t* c, uint32_t numTaps,
                                               const float32_t* even, const float32_t* odd,
                                               float32_t* y) {
  constexpr std::size_t width = 8;
  Lanes8 acc[Groups] = {};  // +0.0 in every lane
  for (uint32_t k = 0; k < numTaps; ++k) {
    const float32_t* const half = ((k & 1U) != 0 ? odd : even) + k / 2;
#pragma GCC unroll 8
    for (std::size_t g = 0; g < Groups; ++g) {
      Lanes8 window;
      std::memcpy(&window, half + g * width, sizeof window);
      const Lanes8 product = c[k] * window;
      acc[g] = acc[g] + product;
    }
  }
#pragma GCC unroll 8
  for (std::size_t g = 0; g < Groups; ++g) std::memcpy(y + g * width, &acc[g], sizeof acc[g]);
}

// y[m] = output 2m of s for m < outputs, s's halves given.
__attribute__((target("avx2"))) void evensFromHalves(const float32_t* c, uint32_t numTaps,
                                                     const float32_t* even, const float32_t* odd,
                                                     float32_t* y, uint32_t outputs) {
  uint32_t m = 0;
  for (; m + 64 <= outputs; m += 64) evenOutputs<8>(c, numTaps, even + m, odd + m, y + m);
  for (; m + 16 <= outputs; m += 16) evenOutputs<2>(c, numTaps, even + m, odd + m, y + m);
  for (; m + 8 <= outputs; m += 8) evenOutputs<1>(c, numTaps, even + m, odd + m, y + m);
  for (; m < outputs; ++m) {
    float32_t acc = 0.0F;
    for (uint32_t k = 0; k < numTaps; ++k) {
      const float32_t* const half = (k & 1U) != 0 ? odd : even;
      // Split by the caller: output 2m's last tap reads element 2m + numTaps - 1, within
      // the stretch (the analyser takes an empty one).
      // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign)
      const float32_t value = half[m + k / 2];
      const float32_t product = c[k] * value;
      acc = acc + product;
    }
    y[m] = acc;
  }
}

__attribute__((target("avx2"))) void evenInHalves8(const arm_fir_instance_f32* S,
                                                   const float32_t* pSrc, float32_t* pDst,
                                                   uint32_t blockSize) {
  const uint32_t numTaps = S->numTaps;
  const uint32_t historyLength = numTaps - 1U;
  if (historyLength > evenMaxHistory) {
    portable::fir_even_outputs_f32(S, pSrc, pDst, blockSize);
    return;
  }
  float32_t even[halfLength];
  float32_t odd[halfLength];
  for (uint32_t n = 0; n < blockSize; n += halvesChunk) {
    const uint32_t count = blockSize - n < halvesChunk ? blockSize - n : halvesChunk;
    splitHalves(S->pState, historyLength, pSrc, n, historyLength + count, even, odd);
    evensFromHalves(S->pCoeffs, numTaps, even, odd, pDst + n / 2, (count + 1) / 2);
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
  if (__builtin_cpu_supports("avx2")) return {firStrands8, evenInHalves8, threshold8, max8};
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
