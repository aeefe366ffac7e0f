// Why this order gives the coder's runs: the coder extends a run while its first value
// == the next coefficient. Float equality is an equivalence on non-NaN values (+0.0 and
// -0.0 are one value) and a NaN equals nothing, so a run goes on exactly while each
// coefficient == the one before it. That test needs no earlier result: eight at a time
// in lanes, the indices where a run starts compacted by a table of shuffles, then one
// pair per start. A coefficient's sign or a run's end never steers a branch.
#include "run_lengths.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "stages.h"

namespace model {
namespace {

// For each eight-bit mask, the positions of its set bits, lowest first.
alignas(32) constexpr auto setBitPositions = [] {
  std::array<std::array<int32_t, 8>, 256> positions{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t k = 0;
    for (int32_t bit = 0; bit < 8; ++bit) {
      if ((mask >> bit) & 1u) positions[mask][k++] = bit;
    }
  }
  return positions;
}();

// The index of each run's first coefficient into starts (room for count + 8), then
// `count` behind them; returns the number of runs. count >= 1.
__attribute__((target("avx2"))) int runStarts(const float32_t* c, int count, int32_t* starts) {
  int runs = 1;
  starts[0] = 0;
  int i = 1;
  for (; i + 8 <= count; i += 8) {
    const __m256 equal =
        _mm256_cmp_ps(_mm256_loadu_ps(c + i - 1), _mm256_loadu_ps(c + i), _CMP_EQ_OQ);
    const unsigned begins = ~static_cast<unsigned>(_mm256_movemask_ps(equal)) & 0xFFu;
    const __m256i at = _mm256_add_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(setBitPositions[begins].data())),
        _mm256_set1_epi32(i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(starts + runs), at);
    runs += std::popcount(begins);
  }
  for (; i < count; ++i) {
    starts[runs] = i;
    runs += c[i - 1] == c[i] ? 0 : 1;
  }
  starts[runs] = count;
  return runs;
}

// The pairs of runs from .. to - 1 into out: each run's first value (its bits copied)
// and its length, eight runs at a time, the two interleaved by shuffles.
__attribute__((target("avx2"))) void writePairs(const float32_t* c, const int32_t* starts, int from,
                                                int to, float32_t* out) {
  int r = from;
  for (; r + 8 <= to; r += 8) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + r));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + r + 1));
    const __m256 values = _mm256_i32gather_ps(c, first, 4);
    const __m256 lengths = _mm256_cvtepi32_ps(_mm256_sub_epi32(next, first));
    // Pairs 0, 1 | 4, 5 and 2, 3 | 6, 7, then in order.
    const __m256 low = _mm256_unpacklo_ps(values, lengths);
    const __m256 high = _mm256_unpackhi_ps(values, lengths);
    float32_t* const at = out + 2 * static_cast<std::size_t>(r - from);
    _mm256_storeu_ps(at, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(at + 8, _mm256_permute2f128_ps(low, high, 0x31));
  }
  for (; r < to; ++r) {
    const auto at = 2 * static_cast<std::size_t>(r - from);
    out[at] = c[starts[r]];
    out[at + 1] = static_cast<float32_t>(starts[r + 1] - starts[r]);
  }
}

__attribute__((target("avx2"))) int runLengthsInLanes(std::span<const float32_t> coefficients,
                                                      const RunList& runs) {
  const float32_t* const c = coefficients.data();
  const int count = static_cast<int>(coefficients.size());
  alignas(32) int32_t starts[workArrayLength + 9];
  const int runCount = runStarts(c, count, starts);
  // At most workArrayLength runs, so at most runListCapacity values: none is dropped. The
  // first array takes half the pairs, the overflow the rest.
  constexpr int pairsInFirst = workArrayLength / 2;
  const int inFirst = runCount < pairsInFirst ? runCount : pairsInFirst;
  writePairs(c, starts, 0, inFirst, runs.first.data());
  writePairs(c, starts, inFirst, runCount, runs.overflow.data());
  return 2 * runCount;
}

using RunLengths = int (*)(std::span<const float32_t>, const RunList&);

RunLengths widestRunLengths() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? runLengthsInLanes : stage::runLengths;
}

}  // namespace

int runLengths(std::span<const float32_t> coefficients, const RunList& runs) {
  // Longer inputs could fill the storage, where the coder drops pairs: its own loop.
  if (coefficients.empty() || coefficients.size() > static_cast<std::size_t>(workArrayLength)) {
    return stage::runLengths(coefficients, runs);
  }
  static const RunLengths chosen = widestRunLengths();
  return chosen(coefficients, runs);
}

}  // namespace model
