#include "reconstruct.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "inverse_table.h"

namespace reconstruct {
namespace {

static_assert(std::size(table::levels) == levelCount);

// x = P [details; approximations] for one level; `in` holds the two halves one after
// the other. The filter rows two at a time (an even and an odd sample per pair), then the
// kept rows overwrite their samples. The AVX2 path, where the CPU has it, does the
// default path's operations in the same order (no fused multiply-adds), so gives its bits.

void filterPairs(const table::Level& level, const double* in, double* x, std::ptrdiff_t first) {
  const double* d = in;
  const double* a = in + level.size / 2;
  const auto& f = level.filter;
  for (std::ptrdiff_t m = first; m < level.pairEnd; ++m) {
    double even = 0;
    double odd = 0;
#pragma GCC unroll 16
    for (int t = 0; t < table::taps; ++t) {
      const std::ptrdiff_t c = m + table::offset + t;  // never before 0: m >= pairFirst
      even += f[0][0][t] * d[c] + f[1][0][t] * a[c];
      odd += f[0][1][t] * d[c] + f[1][1][t] * a[c];
    }
    x[2 * m] = even;
    x[2 * m + 1] = odd;
  }
}

// Entry e of a kept row goes to sum e % 4 (one sum would wait on each addition's
// latency), the last count % 4 to the first sum.
void keptRows(const table::Level& level, const double* in, double* x) {
  for (std::size_t r = 0; r < level.rowCount; ++r) {
    const table::Row& row = level.rows[r];
    std::array<double, 4> sums{};
    const int* column = level.columns + row.first;
    const double* value = level.values + row.first;
    int e = 0;
    for (; e + 4 <= row.count; e += 4)
      for (int k = 0; k < 4; ++k) sums[k] += value[e + k] * in[column[e + k]];
    for (; e < row.count; ++e) sums[0] += value[e] * in[column[e]];
    x[row.row] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  }
}

using Synthesis = void (*)(const table::Level&, const double*, double*);

void synthesisePlain(const table::Level& level, const double* in, double* x) {
  filterPairs(level, in, x, level.pairFirst);
  keptRows(level, in, x);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four of a kept row's inputs: its columns rise, so four that span three are one run.
__attribute__((target("avx2"), always_inline)) inline __m256d fourInputs(const double* in,
                                                                         const int* column) {
  if (column[3] - column[0] == 3) return _mm256_loadu_pd(in + column[0]);
  return _mm256_set_pd(in[column[3]], in[column[2]], in[column[1]], in[column[0]]);
}

// Four pairs a lane each: their even sums in one register, their odd in another,
// interleaved into eight samples at the end.
__attribute__((target("avx2"))) void synthesiseAvx2(const table::Level& level, const double* in,
                                                    double* x) {
  const double* d = in;
  const double* a = in + level.size / 2;
  const auto& f = level.filter;
  std::ptrdiff_t m = level.pairFirst;
  for (; m + 4 <= level.pairEnd; m += 4) {
    __m256d even = _mm256_setzero_pd();
    __m256d odd = _mm256_setzero_pd();
#pragma GCC unroll 16
    for (int t = 0; t < table::taps; ++t) {
      const std::ptrdiff_t c = m + table::offset + t;
      const __m256d dc = _mm256_loadu_pd(d + c);
      const __m256d ac = _mm256_loadu_pd(a + c);
      even = _mm256_add_pd(even, _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(f[0][0][t]), dc),
                                               _mm256_mul_pd(_mm256_set1_pd(f[1][0][t]), ac)));
      odd = _mm256_add_pd(odd, _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(f[0][1][t]), dc),
                                             _mm256_mul_pd(_mm256_set1_pd(f[1][1][t]), ac)));
    }
    const __m256d low = _mm256_unpacklo_pd(even, odd);   // e0 o0 e2 o2
    const __m256d high = _mm256_unpackhi_pd(even, odd);  // e1 o1 e3 o3
    _mm256_storeu_pd(x + 2 * m, _mm256_permute2f128_pd(low, high, 0x20));
    _mm256_storeu_pd(x + 2 * m + 4, _mm256_permute2f128_pd(low, high, 0x31));
  }
  filterPairs(level, in, x, m);

  for (std::size_t r = 0; r < level.rowCount; ++r) {
    const table::Row& row = level.rows[r];
    const int* column = level.columns + row.first;
    const double* value = level.values + row.first;
    __m256d sums = _mm256_setzero_pd();
    int e = 0;
    for (; e + 4 <= row.count; e += 4) {
      sums = _mm256_add_pd(sums,
                           _mm256_mul_pd(_mm256_loadu_pd(value + e), fourInputs(in, column + e)));
    }
    alignas(32) std::array<double, 4> s;
    _mm256_store_pd(s.data(), sums);
    for (; e < row.count; ++e) s[0] += value[e] * in[column[e]];
    x[row.row] = (s[0] + s[1]) + (s[2] + s[3]);
  }
}

Synthesis chooseSynthesis() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? synthesiseAvx2 : synthesisePlain;
}

const Synthesis synthesise = chooseSynthesis();
#else
const Synthesis synthesise = synthesisePlain;
#endif

void rebuildBlock(const double* coefficients, double* block, Synthesis synthesis) {
  // Each level's input: its details, then the approximations the level below rebuilt.
  // Every sample is written before it is read: no zeroing.
  std::array<std::array<double, blockLength>, 2> inputs;
  int current = 0;
  const auto fill = [&](int level, int buffer) {
    const wire::Level& d = detailsOf(level);
    std::copy_n(coefficients + d.first, d.count, inputs[static_cast<std::size_t>(buffer)].begin());
  };
  fill(levelCount, current);
  const wire::Level& last = approximation();
  std::copy_n(coefficients + last.first, last.count, inputs[0].begin() + levelSize(levelCount) / 2);
  for (int level = levelCount; level >= 1; --level) {
    const table::Level& t = *table::levels[static_cast<std::size_t>(level - 1)];
    double* out = block;
    if (level > 1) {
      fill(level - 1, 1 - current);
      out = inputs[static_cast<std::size_t>(1 - current)].data() + levelSize(level - 1) / 2;
    }
    synthesis(t, inputs[static_cast<std::size_t>(current)].data(), out);
    current = 1 - current;
  }
}

void rebuildManyWith(std::span<const double> coefficients, std::span<double> blocks,
                     Synthesis synthesis) {
  if (coefficients.size() % blockLength != 0 || blocks.size() != coefficients.size()) {
    throw std::invalid_argument(
        fmt::format("rebuild: {} coefficients into {} samples, not whole blocks of {} each",
                    coefficients.size(), blocks.size(), blockLength));
  }
  for (std::size_t b = 0; b < coefficients.size(); b += blockLength)
    rebuildBlock(coefficients.data() + b, blocks.data() + b, synthesis);
}

}  // namespace

void rebuildMany(std::span<const double> coefficients, std::span<double> blocks) {
  rebuildManyWith(coefficients, blocks, synthesise);
}

void rebuildManyPlain(std::span<const double> coefficients, std::span<double> blocks) {
  rebuildManyWith(coefficients, blocks, synthesisePlain);
}

std::vector<double> rebuild(std::span<const double> coefficients) {
  if (coefficients.size() != static_cast<std::size_t>(blockLength)) {
    throw std::invalid_argument(
        fmt::format("rebuild: {} coefficients, not {}", coefficients.size(), blockLength));
  }
  std::vector<double> block(blockLength);
  rebuildBlock(coefficients.data(), block.data(), synthesise);
  return block;
}

const Span& recoverableSpan() {
  static const Span span = [] {
    std::vector<bool> determined(blockLength, false);
    for (const auto& r : table::spanRanges)
      for (int i = r.first; i < r.first + r.count; ++i)
        determined[static_cast<std::size_t>(i)] = true;
    return makeSpan(std::move(determined), table::spanRank, table::spanWorstInside,
                    table::spanBestOutside);
  }();
  return span;
}

}  // namespace reconstruct
